/*
 * Serves interface files out of a table of packed streams and compares the answers with the same
 * files read from the fixture folder. serve() fixes the table, policy and origin, so those tests
 * vary only the URL: it is resolved to a file, unpacked, given a content type and, for a page, a
 * policy extended with script hashes. Other tests call the lookup, policy, content type and page
 * release steps directly, with tables built by hand for the failing cases. The last one checks the
 * window and product data of the application context.
 */
#include "shell/embedded_files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/app_context.hpp"

// Declared outside namespace quivet because it is defined there; inside, this would name another
// function.
const quivet::EmbeddedFileTable& quivet_test_interface_files();

namespace quivet {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(QUIVET_SOURCE_DIR) / "native/tests/shell/fixture";
constexpr std::string_view kOrigin = "quivet://localhost";
// script-src stands in the middle, so the tests can see that hashes are added to that directive
// and not to the end of the policy.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data:; script-src 'self'; connect-src 'self' ipc:";

std::string fixture_file(const std::string& relative) {
  // Binary mode keeps line endings as they are, which the byte comparison and the hashes depend
  // on. A file that cannot be opened reads as an empty string.
  std::ifstream in(kFixture / relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string body(const InterfaceResponse& response) { return std::string(response.body.begin(), response.body.end()); }

// Builds the form a content security policy uses for a script: the SHA-256 digest in standard
// base64 with padding, inside single quotes.
std::string hash_of(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The length macro counts the closing zero byte, so encoded can be turned into a string without
  // a length: 44 characters for 32 bytes, plus the zero.
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

InterfaceResponse serve(std::string_view url) {
  return serve_interface_file(quivet_test_interface_files(), kPolicy, kOrigin, url);
}

TEST(ServeInterfaceFile, ResolvesPathsThroughTheFallbacks) {
  struct Case {
    std::string url;
    std::string file;  // whose bytes are answered
    std::string type;
  };
  // The fallbacks show in the pairs: _visual finds _visual.html, docs/ finds docs/index.html, and
  // settings/general, which matches no file, gets index.html. Before that the query and fragment
  // are cut off, %2E becomes a dot, a backslash counts as a slash and a doubled leading slash as
  // one. The .map file has a type of text/html because neither its bytes nor its extension give a
  // better one.
  const Case cases[] = {
      {"quivet://localhost", "index.html", "text/html"},
      {"quivet://localhost/", "index.html", "text/html"},
      {"quivet://localhost/index.html?tab=1#top", "index.html", "text/html"},
      {"quivet://localhost/_visual", "_visual.html", "text/html"},
      {"quivet://localhost/settings/general", "index.html", "text/html"},
      {"quivet://localhost/docs/", "docs/index.html", "text/html"},
      {"quivet://localhost/_app/env%2Ejs", "_app/env.js", "text/javascript"},
      {"quivet://localhost//_app\\env.js", "_app/env.js", "text/javascript"},
      {"quivet://localhost/_app/version.json", "_app/version.json", "application/json"},
      {"quivet://localhost/_app/immutable/chunk.js.map", "_app/immutable/chunk.js.map", "text/html"},
      {"quivet://localhost/_app/immutable/assets/font.woff2", "_app/immutable/assets/font.woff2",
       "application/font-woff"},
      {"quivet://localhost/_app/immutable/assets/icon.png", "_app/immutable/assets/icon.png", "image/png"},
      {"quivet://localhost/_app/immutable/assets/logo.svg", "_app/immutable/assets/logo.svg", "image/svg+xml"},
      {"quivet://localhost/robots.txt", "robots.txt", "text/plain"},
      {"quivet://elsewhere/robots.txt", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    InterfaceResponse response = serve(c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body(response), fixture_file(c.file));
    EXPECT_EQ(response.header("Content-Type"), c.type);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kOrigin);
    // Only pages carry a policy; header() gives an empty value for one that is not set.
    EXPECT_EQ(response.header("Content-Security-Policy").empty(), !c.file.ends_with(".html"));
  }
}

TEST(ServeInterfaceFile, PagesListEveryScriptThenTheirOwnInlineScripts) {
  // Each page lists the hashes of both script files, whether or not it loads them, and in this
  // order. The .js.map file is not among them.
  std::string scripts = hash_of(fixture_file("_app/env.js")) + " " + hash_of(fixture_file("_app/immutable/chunk.js"));
  // Only non-empty inline scripts without src count, whatever the tag's case.
  std::string index_inline =
      hash_of("window.first = 1;") + " " + hash_of("import('/_app/immutable/chunk.js');");
  // The hashes follow the existing 'self' in script-src, files first and inline scripts after, and
  // the other directives stay as they were.
  EXPECT_EQ(serve("quivet://localhost/").header("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; script-src 'self' " + scripts + " " + index_inline +
                "; connect-src 'self' ipc:");
  EXPECT_EQ(serve("quivet://localhost/_visual").header("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; script-src 'self' " + scripts + " " +
                hash_of("window.visual = true;") + "; connect-src 'self' ipc:");
  // A route of the interface gets the application page's own hashes.
  EXPECT_EQ(serve("quivet://localhost/settings/general").header("Content-Security-Policy"),
            serve("quivet://localhost/index.html").header("Content-Security-Policy"));
}

TEST(ServeInterfaceFile, AddsSelfOnlyWhenMissing) {
  const std::string_view hashes[] = {"'sha256-a'"};
  // The https: source does not cover 'self', so it is added ahead of the hash. The directives are
  // joined again with "; " even though the input had no space.
  EXPECT_EQ(page_policy("script-src https:;default-src 'self'", hashes),
            "script-src https: 'self' 'sha256-a'; default-src 'self'");
  // Extra spaces are reduced to one, and the empty directive after the last semicolon is dropped.
  EXPECT_EQ(page_policy("  script-src  'self' ; ", hashes), "script-src 'self' 'sha256-a'");
  // With no script-src there is nothing to extend: default-src is left alone and no directive is
  // added.
  EXPECT_EQ(page_policy("default-src 'self'", hashes), "default-src 'self'");
}

TEST(ServeInterfaceFile, StreamsThatDoNotUnpackCountAsAbsent) {
  static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  static const EmbeddedEntry files[] = {{"/index.html", garbage, sizeof garbage}};
  EmbeddedFileTable broken{files, {}, {}, {}};
  EXPECT_FALSE(lookup_interface_file(broken, "/index.html"));
  // Every fallback ends at /index.html, and that does not unpack, so the answer is 500. The
  // message shows the path decoded and without its outer slashes: /notes/a%20b/ becomes notes/a b.
  InterfaceResponse response = serve_interface_file(broken, kPolicy, kOrigin, "quivet://localhost/notes/a%20b/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(body(response), "asset not found: notes/a b");
  EXPECT_EQ(response.header("Content-Type"), "text/plain");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kOrigin);
  // Bytes that are not UTF-8 once decoded become U+FFFD.
  EXPECT_EQ(body(serve_interface_file(broken, kPolicy, kOrigin, "quivet://localhost/a%FFb")),
            "asset not found: a\xEF\xBF\xBD" "b");
}

TEST(LookupInterfaceFile, UnpacksAnewEachTime) {
  const auto& table = quivet_test_interface_files();
  auto first = lookup_interface_file(table, "/robots.txt");
  auto second = lookup_interface_file(table, "/robots.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Both results are alive here, so different addresses prove two separate copies; changing or
  // freeing one leaves the other intact.
  EXPECT_NE(first->data(), second->data());
  EXPECT_FALSE(lookup_interface_file(table, "/missing.txt"));
  // Keys begin with a slash and are matched exactly, so a caller has to add it.
  EXPECT_FALSE(lookup_interface_file(table, "robots.txt"));
}

TEST(ReleaseInterfacePages, LeavesEveryFileReadableAfterwards) {
  const auto& table = quivet_test_interface_files();
  // The image spans every stream (noise.bin, which does not compress, makes it several pages).
  ASSERT_GE(table.image.size(), 3u * 4096);
  // Each stream must lie wholly inside the image, since the image is the range whose pages are
  // released.
  for (const auto& entry : table.files) {
    EXPECT_GE(entry.data, table.image.data()) << entry.key;
    EXPECT_LE(entry.data + entry.size, table.image.data() + table.image.size()) << entry.key;
  }
  // The second pass releases pages that the first one's lookups brought back into memory.
  for (int pass = 0; pass < 2; ++pass) {
    release_interface_pages(table);
    for (const char* file : {"noise.bin", "index.html", "robots.txt", "_app/immutable/chunk.js"}) {
      auto bytes = lookup_interface_file(table, std::string("/") + file);
      ASSERT_TRUE(bytes) << file;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), fixture_file(file)) << file;
    }
  }
  // A table built by hand has no image: nothing is given back, nothing breaks.
  EmbeddedFileTable by_hand{table.files, {}, {}, {}};
  // by_hand shares the real table's entries but has an empty image, so its files must still unpack
  // after the call.
  release_interface_pages(by_hand);
  EXPECT_TRUE(lookup_interface_file(by_hand, "/robots.txt"));
}

TEST(InterfaceContentType, SniffsBeforeTheExtensionExceptForSvg) {
  auto bytes = [](std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  // The bytes win over the .txt extension.
  EXPECT_EQ(interface_content_type(bytes("<!DOCTYPE html><p>"), "page.txt"), "text/html");
  // For .svg the extension wins, even though the same opening was taken for HTML above.
  EXPECT_EQ(interface_content_type(bytes("<!doctype html>"), "a.svg"), "image/svg+xml");
  // With no extension and nothing recognised in the bytes, the type falls back to text/html.
  EXPECT_EQ(interface_content_type(bytes("plain words"), "notes"), "text/html");
  EXPECT_EQ(interface_content_type(bytes("body{}"), "theme.less"), "text/css");
  EXPECT_EQ(interface_content_type(bytes("x"), "data.jsonld"), "application/ld+json");
  EXPECT_EQ(interface_content_type(bytes("x"), "app.ico"), "image/vnd.microsoft.icon");
}

TEST(AppContext, CarriesTheWindowAndTheProduct) {
  AppContext context = build_app_context(quivet_test_interface_files());
  // ASSERT stops the test here if the count is wrong, because front() on an empty list is
  // undefined.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowDefinition& main = context.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quivet");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(720, 480));
  EXPECT_EQ(context.package.version, "0.2.0");
  // The three numbers must agree with the version text above: 0.2.0 gives 0, 2 and 0. They are
  // unsigned, hence the u suffixes.
  EXPECT_EQ(std::make_tuple(context.package.major, context.package.minor, context.package.patch),
            std::make_tuple(0u, 2u, 0u));
  EXPECT_EQ(context.package.description, "Quivet \u2014 Markdown vaults hub");
  EXPECT_EQ(context.config.identifier, "com.zelto.quivet");
}

}  // namespace
}  // namespace quivet
