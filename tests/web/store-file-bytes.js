// The bytes of a store file as the shell writes it, told apart from the page's count of them: the
// form of JSON.stringify with sorted keys (two-space indent, LF, ": ", UTF-8 as it is, the same
// escapes). The two differ only in how some numbers are written.
const sorted = (value) =>
  Array.isArray(value)
    ? value.map(sorted)
    : value && typeof value === 'object'
      ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]))
      : value;

export const storeFileBytes = (document) => Buffer.byteLength(JSON.stringify(sorted(document), null, 2), 'utf8');
