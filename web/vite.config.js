import { readFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const pages = ['index', 'notes', 'settings', 'converter', 'about'];
// The widget page's entry module is called `main`; the others are named after their page.
const entryName = (page) => (page === 'index' ? 'main' : page);
// The notes module is an entry of its own as well: every page that shows notes, and the reminder
// scheduler, load it whole, whatever part of it one page happens to use.
const sharedEntries = { 'note-occurrences': resolve(here, 'src/note-occurrences.js') };
const entryModules = new Set([...pages.map(entryName), ...Object.keys(sharedEntries)]);
// The program's version is written once, in CMakeLists.txt's project(): the build passes it to the page build
// and to the page tests, and both read it there when run without the build.
const cmakeProject = readFileSync(resolve(here, '../CMakeLists.txt'), 'utf8');
const version = process.env.VITE_QEV_VERSION ?? /project\(\S+ VERSION (\S+)/.exec(cmakeProject)[1];

export default defineConfig({
  base: '/',
  define: { 'import.meta.env.VITE_QEV_VERSION': JSON.stringify(version) },
  // The page tests live in tests/web, outside this folder.
  server: { fs: { allow: [resolve(here, '..')] } },
  build: {
    outDir: process.env.QEV_WEB_OUT ?? resolve(here, 'dist'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      // Entries keep what they export (the pages' own entries export nothing).
      preserveEntrySignatures: 'exports-only',
      input: {
        ...Object.fromEntries(pages.map((p) => [entryName(p), resolve(here, `${p}.html`)])),
        ...sharedEntries,
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // Without it a module's chunk may take in a shared module it imports (the notes page would
        // then preload the reminder scheduler to reach the notes record).
        onlyExplicitManualChunks: true,
        assetFileNames: 'assets/[name]-[hash][extname]',
        // Every shared module keeps its own chunk, named after its file; the pages' entry modules
        // stay in their entry chunks, so each page has one module script preloading the rest.
        manualChunks(id) {
          const name = basename(id, '.js');
          if (id.includes('/web/src/') && id.endsWith('.js') && !entryModules.has(name)) return name;
          return undefined;
        },
      },
    },
  },
  test: {
    root: here,
    include: ['../tests/web/**/*.test.js'],
    environment: 'happy-dom',
    // The page tests run beside the window tests and the builds of other work on the same machine:
    // Vitest's 5 s default fails a test that is only waiting for a processor.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
