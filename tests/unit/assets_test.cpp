// The embedded page files, the script hash list, the default window icon and the page server that
// answers the web views from them.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/asset_provider.hpp"
#include "config/generated_context.hpp"
#include "config/page_server.hpp"

namespace {

namespace fs = std::filesystem;
using qev::config::AssetEntry;
using qev::config::AssetProvider;
using qev::config::PageResponse;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open is recorded without stopping the test; the caller then gets empty bytes.
  EXPECT_TRUE(in) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes brotli(const Bytes& plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
  // Goes in as the capacity of the buffer and comes back as the length of the stream. The buffer
  // is cut to it afterwards, as the unused zeros at its end would otherwise be stored as part of
  // the stream.
  std::size_t size = out.size();
  // The program's table uses the top quality; any quality makes the same kind of stream.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::string sha256_base64(const Bytes& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, plain.data(), plain.size());
  // The length macro counts the terminating zero: 32 digest bytes make 44 characters with padding,
  // so the array holds 45. That zero is what lets the array be returned as a string.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

// The embedded table as the program has it.
const AssetProvider& embedded() {
  // Built on the first call and shared by every test that asks for it later.
  static const AssetProvider provider = qev::config::embedded_asset_provider();
  return provider;
}

// A hand-made table: plain files are compressed here, and a few streams are spoiled on purpose.
class FixtureTable {
 public:
  FixtureTable& add(std::string key, const Bytes& plain) { return add_stored(std::move(key), brotli(plain)); }
  // A key and its stream sit at the same index of two vectors, in the order added; iter() is
  // expected to show that order.
  FixtureTable& add_stored(std::string key, Bytes stored) {
    keys_.push_back(std::move(key));
    stored_.push_back(std::move(stored));
    return *this;
  }
  AssetProvider provider() {
    // Starting from empty keeps a second call from listing each file twice. The entries are made
    // only here, after the adding is done, so that keys_ and stored_ no longer grow while entries
    // are built from them.
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], stored_[i]});
    return AssetProvider(entries_, {});
  }

 private:
  std::vector<std::string> keys_;
  std::vector<Bytes> stored_;
  std::vector<AssetEntry> entries_;
};

// Long and varied enough that its Brotli stream spans several 4 KiB input blocks.
Bytes long_script() {
  // The remainders make the digits jump from line to line, which keeps the text from shrinking too
  // far, yet it is the same on every run. For i = 3 the line is "export const value23757 =
  // 28490;".
  std::string text;
  for (int i = 0; i < 6000; ++i)
    text +=
        "export const value" + std::to_string(i * 7919 % 100003) + " = " + std::to_string(i * 31337 % 65521) + ";\n";
  return bytes_of(text);
}

// --- the embedded table --------------------------------------------------------------------

TEST(EmbeddedAssets, HoldExactlyTheBuiltPagesAndEachDecodesToItsFile) {
  const fs::path dist = QEV_WEB_DIST_DIR;
  std::set<std::string> built;
  // Turns a path under the build directory into a key: assets/a.js becomes "/assets/a.js".
  // Directories are skipped because only files have entries.
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), dist).generic_string());

  std::set<std::string> embedded_keys;
  for (const AssetEntry& entry : embedded().iter()) {
    embedded_keys.insert(std::string(entry.key));
    auto plain = embedded().get(entry.key);
    ASSERT_TRUE(plain) << entry.key << " does not decode";
    // The leading slash must go: joining a path with "/index.html" would drop `dist` and read from
    // the root of the file system.
    EXPECT_EQ(*plain, read_file(dist / std::string(entry.key.substr(1)))) << entry.key;
    EXPECT_NE(Bytes(entry.stored.begin(), entry.stored.end()), *plain) << entry.key << " is stored uncompressed";
  }
  // Comparing whole sets catches both a built file that was not embedded and an embedded file that
  // is no longer built.
  EXPECT_EQ(embedded_keys, built);
  for (const char* page : {"/index.html", "/notes.html", "/settings.html", "/converter.html", "/about.html"})
    EXPECT_TRUE(embedded_keys.contains(page)) << page;
}

TEST(EmbeddedAssets, LookupIsExactWithoutDefaultPageOrCaseFolding) {
  // Shows that the page is there, so the refusals below come from the spelling of the key. Finding
  // "/notes" or "/" is the work of the page server, not of this lookup.
  ASSERT_TRUE(embedded().get("/index.html"));
  for (const char* key :
       {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/index.html/", "//index.html", "/index.html ", "/notes"})
    EXPECT_FALSE(embedded().get(key)) << '"' << key << '"';
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryModuleInKeyOrder) {
  // sodium_init answers 1 when the library is already set up, as another test may have done, and
  // only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::string> modules;
  for (const AssetEntry& entry : embedded().iter())
    if (entry.key.ends_with(".js")) modules.emplace_back(entry.key);
  // Sorted here so that the expected order does not depend on the order in which iter() lists the
  // files.
  std::sort(modules.begin(), modules.end());
  ASSERT_FALSE(modules.empty());

  std::vector<std::string> expected;
  // The hash is taken over the decoded script, since that is the text a browser hashes, and not
  // over the stored Brotli stream. The single quotes belong to the policy's syntax.
  for (const auto& key : modules) expected.push_back("'sha256-" + sha256_base64(*embedded().get(key)) + "'");

  // Each page gets the same full list, even a page that does not exist.
  for (const char* page : {"/index.html", "/notes.html", "/about.html", "/no-such-page.html"}) {
    std::vector<std::string> hashes;
    for (auto hash : embedded().csp_hashes(page)) hashes.emplace_back(hash);
    EXPECT_EQ(hashes, expected) << page;
    // 53 characters: the opening quote and "sha256-" make 8, the Base64 text 44, the closing quote
    // 1.
    for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
  }
}

TEST(EmbeddedAssets, DefaultWindowIconIsTheDecoded32PixelIcon) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, QEV_ICON_32_PNG)) << image.message;
  // The format has to be chosen before the buffer is sized, because PNG_IMAGE_SIZE reads it: RGBA
  // takes 4 bytes per pixel, so 32 x 32 pixels need 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  Bytes decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);

  auto context = qev::config::build_generated_context(qev::config::embedded_asset_provider());
  ASSERT_TRUE(context.ok()) << context.error();
  const auto& icon = context.value().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // The form with both end iterators also fails when the lengths differ, so a decoded image of
  // another size cannot pass by its first bytes.
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), decoded.begin(), decoded.end()));
}

TEST(EmbeddedAssets, PictureIsThe512PixelPng) {
  // Ends up at the last match and stays null without one; the assertion after the loop stops the
  // test before the pointer is used.
  const AssetEntry* picture = nullptr;
  for (const AssetEntry& entry : embedded().iter())
    if (entry.key.starts_with("/assets/") && entry.key.ends_with(".png")) picture = &entry;
  ASSERT_NE(picture, nullptr) << "no picture among the embedded files";
  const Bytes png = *embedded().get(picture->key);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, 512u);
  EXPECT_EQ(image.height, 512u);
  // Only the header was read. The finishing call, which would have released libpng's state, is
  // never made here, so it is released by hand.
  png_image_free(&image);
}

// --- spoiled streams -------------------------------------------------------------------------

TEST(FixtureAssets, StreamThatDoesNotDecodeWhollyYieldsNothing) {
  const Bytes script = long_script();
  const Bytes stored = brotli(script);
  // Above 8192 bytes, the cut 3 bytes before the end falls in a later block than the cut at byte
  // 100, so the two cases stop the decoder at different stages.
  ASSERT_GT(stored.size(), 2 * 4096u) << "the fixture must span several input blocks";

  FixtureTable table;
  table.add_stored("/whole.js", stored)
      .add_stored("/cut-in-first-block.js", Bytes(stored.begin(), stored.begin() + 100))
      .add_stored("/cut-in-last-block.js", Bytes(stored.begin(), stored.end() - 3))
      .add_stored("/empty-stream.js", {})
      .add_stored("/not-brotli.js", bytes_of("console.log('plain text, not a Brotli stream');"))
      .add("/empty-file.js", {});
  const AssetProvider provider = table.provider();

  EXPECT_EQ(provider.get("/whole.js"), script);
  // A file of no bytes still has a valid stream and yields a value that is empty.
  // "/empty-stream.js" has no stream at all and yields no value; the two must not be confused.
  EXPECT_EQ(provider.get("/empty-file.js"), Bytes{});
  for (const char* key : {"/cut-in-first-block.js", "/cut-in-last-block.js", "/empty-stream.js", "/not-brotli.js"})
    EXPECT_FALSE(provider.get(key)) << key;

  // Spoiled entries are still listed: whether a stream decodes matters to get(), not to iter().
  ASSERT_EQ(provider.iter().size(), 6u);
  EXPECT_EQ(provider.iter()[1].key, "/cut-in-first-block.js");
  EXPECT_EQ(provider.iter()[1].stored.size(), 100u);  // as stored: nothing is decompressed
}

// --- the page server ---------------------------------------------------------------------------

std::string header(const PageResponse& response, std::string_view name) {
  // `name` must be given in lower case, since only the response's own header names are lowered. A
  // header that is absent reads as the empty string, which is how the missing policy is checked.
  std::string found;
  for (const auto& [key, value] : response.headers) {
    std::string lower = key;
    // Taking the character as unsigned matters: std::tolower is undefined for the negative values
    // a plain char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == name) {
      EXPECT_TRUE(found.empty()) << "header " << name << " sent twice";
      found = value;
    }
  }
  return found;
}

// Every answer, a failure too, names the page's origin and carries no content-security policy.
void expect_common_headers(const PageResponse& response, std::string_view origin, const std::string& uri) {
  EXPECT_EQ(header(response, "access-control-allow-origin"), origin) << uri;
  EXPECT_EQ(header(response, "content-security-policy"), "") << uri;
}

template <typename Predicate>
std::string embedded_key_where(Predicate matches) {
  // The first match in table order is taken. Tests find generated file names by their pattern this
  // way instead of spelling them out.
  for (const AssetEntry& entry : embedded().iter())
    if (matches(entry.key)) return std::string(entry.key);
  ADD_FAILURE() << "no embedded key fits";
  return "/none";
}

TEST(PageServer, ResolvesRequestPathsToEmbeddedFiles) {
  const std::string main_module =
      embedded_key_where([](std::string_view key) { return key.starts_with("/assets/main-") && key.ends_with(".js"); });
  const std::string stylesheet = embedded_key_where([](std::string_view key) { return key.ends_with(".css"); });
  const std::string picture = embedded_key_where([](std::string_view key) { return key.ends_with(".png"); });
  const std::string module_name = main_module.substr(std::string("/assets/").size());
  // Replaces the first letter of the module's name with its escape: a name such as main-x.js is
  // requested as %6Dain-x.js and has to reach the same file.
  const std::string escaped_module = "/assets/%6D" + module_name.substr(1);  // %6D is "m"

  struct Case {
    std::string path;  // after "qev://localhost"
    std::string served_key;
    std::string content_type;
  };
  // Query and fragment are cut before the lookup, and a name without extension is tried with
  // ".html". Backslashes, doubled slashes and "." components are evened out. What still matches
  // nothing gets the main page with status 200, which is also how "/INDEX.HTML" arrives there, as
  // keys are compared by exact case.
  const std::vector<Case> cases{
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/notes", "/notes.html", "text/html"},
      {"/notes/", "/notes.html", "text/html"},
      {"/notes.html", "/notes.html", "text/html"},
      {"/settings?tab=1", "/settings.html", "text/html"},
      {main_module + "?v=3#top", main_module, "text/javascript"},
      {main_module + "#frag?not-a-query", main_module, "text/javascript"},
      {stylesheet, stylesheet, "text/css"},
      {picture, picture, "image/png"},
      {"/%6Eotes.html", "/notes.html", "text/html"},
      {"/%6eotes", "/notes.html", "text/html"},
      {escaped_module, main_module, "text/javascript"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/assets/missing-00000000.js", "/index.html", "text/html"},
      {"/assets/missing.css", "/index.html", "text/html"},
      {"/assets\\" + module_name, main_module, "text/javascript"},
      {"/assets%5C" + module_name, main_module, "text/javascript"},
      {"//assets//./" + module_name, main_module, "text/javascript"},
      {"/./notes.html", "/notes.html", "text/html"},
      // ".." is a component like any other: it climbs nowhere, so no other file is reached.
      {"/assets/../notes.html", "/index.html", "text/html"},
      {"/assets/%2E%2E/notes.html", "/index.html", "text/html"},
  };
  for (const auto& [path, served_key, content_type] : cases) {
    const std::string uri = "qev://localhost" + path;
    const PageResponse response = qev::config::serve_page(embedded(), uri, "qev://localhost");
    EXPECT_EQ(response.status, 200) << uri;
    EXPECT_EQ(response.content_type, content_type) << uri;
    // The type alone would not tell the pages apart, so the body is compared with the decoded file
    // of the expected key.
    EXPECT_EQ(response.body, *embedded().get(served_key)) << uri << " should serve " << served_key;
    expect_common_headers(response, "qev://localhost", uri);
  }
}

TEST(PageServer, AnswersWithTheRequestingPagesOrigin) {
  // The address stays the same while the origin changes, so the header must come from the origin
  // passed in and not from the address. "null" is the text browsers send for an opaque origin.
  for (const char* origin : {"qev://localhost", "http://example.invalid", "null"}) {
    const PageResponse response = qev::config::serve_page(embedded(), "qev://localhost/notes", origin);
    EXPECT_EQ(response.status, 200);
    expect_common_headers(response, origin, origin);
  }
}

// Without a decodable "/index.html" nothing is left to fall back on: the failure texts show.
class PageServerWithoutWidgetPage : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes broken = brotli(bytes_of("<!doctype html><title>QEV</title>"));
    // Half a stream does not decode, so the key exists but get() yields nothing, and the usual
    // fallback to the main page fails too.
    broken.resize(broken.size() / 2);
    // The 5000 bytes taken from it for "/cut.html" reach past the first 4096, so the decoder takes
    // in a whole block before the stream breaks off.
    const Bytes stream = brotli(long_script());
    // A PNG signature and the start of its header chunk, enough to be recognised but not a whole
    // picture. The last two bytes are invalid UTF-8, which would show if the body were treated as
    // text.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0xFF, 0xC0};
    table_.add_stored("/index.html", broken)
        .add("/notes.html", bytes_of("<!doctype html><title>Notes</title>"))
        .add_stored("/cut.html", Bytes(stream.begin(), stream.begin() + 5000))
        .add("/bad-text.html", bytes_of("<!DOCTYPE html><p>caf\xC3</p>\xFF"))
        .add("/picture.js", png)
        .add("/picture.png", png)
        .add("/readme", bytes_of("plain words"));
    // Made last because the provider takes the entries as they stand at this call.
    provider_.emplace(table_.provider());
  }
  PageResponse serve(const std::string& path) {
    return qev::config::serve_page(*provider_, "qev://localhost" + path, "qev://localhost");
  }

  // Must stay declared before provider_: members are destroyed in reverse order, so the table
  // outlives the provider built from its entries.
  FixtureTable table_;
  std::optional<AssetProvider> provider_;
};

TEST_F(PageServerWithoutWidgetPage, UnservedPathsAnswer500WithThePath) {
  struct Case {
    std::string path;
    std::string text;
  };
  // The text names the decoded path without its first slash, query and fragment; an empty path is
  // named index.html. Invalid UTF-8 is replaced per broken sequence: E2 82 is a valid beginning
  // and becomes one U+FFFD, but ED may not be followed by A0, so ED, A0 and 80 are replaced one by
  // one.
  const std::vector<Case> cases{
      {"", "asset not found: index.html"},
      {"/", "asset not found: index.html"},
      {"/index.html", "asset not found: index.html"},
      {"/missing.js?x=1#y", "asset not found: missing.js"},
      {"/a\\b/../c", "asset not found: a\\b/../c"},  // the path as decoded, before its key is built
      {"/%6Dissing", "asset not found: missing"},
      {"/caf%C3", "asset not found: caf\xEF\xBF\xBD"},
      {"/%FF%FE.js", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD.js"},
      {"/%E2%82", "asset not found: \xEF\xBF\xBD"},  // a cut three-byte sequence is one U+FFFD
      {"/%ED%A0%80", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"/%zz%4", "asset not found: %zz%4"},                                     // not an escape: kept as written
      // A stream that stops early is not a partial page: the server moves on and finds nothing.
      {"/cut.html", "asset not found: cut.html"},
      {"/cut", "asset not found: cut"},
  };
  for (const auto& [path, text] : cases) {
    const PageResponse response = serve(path);
    // A missing file and a stream that does not decode give the same answer, with no separate
    // status for either.
    EXPECT_EQ(response.status, 500) << path;
    EXPECT_EQ(response.content_type, "text/plain") << path;
    EXPECT_EQ(text_of(response.body), text) << path;
    expect_common_headers(response, "qev://localhost", path);
  }
}

TEST_F(PageServerWithoutWidgetPage, TypesComeFromTheContentBeforeTheExtension) {
  // The decoded picture is the expected body for both keys, since they were added from the same
  // bytes.
  const Bytes png = *provider_->get("/picture.png");
  struct Case {
    std::string path;
    std::string content_type;
    Bytes body;
  };
  // The same bytes under ".js" and ".png" are both served as a picture, so the signature outweighs
  // the extension. In the bad text, C3 expects a continuation byte but meets "<": only C3 is
  // replaced and the tag survives, then the lone FF is replaced as well.
  const std::vector<Case> cases{
      {"/notes", "text/html", bytes_of("<!doctype html><title>Notes</title>")},
      {"/picture.js", "image/png", png},
      {"/picture.png", "image/png", png},  // not a page: its bytes pass as they are, invalid UTF-8 and all
      {"/readme", "text/html", bytes_of("plain words")},  // no extension, no signature
      // A page is text: its invalid UTF-8 becomes U+FFFD.
      {"/bad-text.html", "text/html", bytes_of("<!DOCTYPE html><p>caf\xEF\xBF\xBD</p>\xEF\xBF\xBD")},
  };
  for (const auto& [path, content_type, body] : cases) {
    const PageResponse response = serve(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, content_type) << path;
    EXPECT_EQ(response.body, body) << path;
    expect_common_headers(response, "qev://localhost", path);
  }
}

}  // namespace
