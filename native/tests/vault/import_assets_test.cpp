/*
 * Drives the import, asset, hand-off and address commands through testing::invoke against a
 * temporary vault and compares the replies and the files on disk with exact expected values. The
 * fixture registers the vault that the commands address as v1, and keeps import sources in a src
 * folder outside it. Hand-off tests register RecordingHandoffs so that no desktop program starts,
 * while the last test runs a real script through BROWSER. The base64 table calls the decoder
 * directly, and the asset command passes the same messages on behind a prefix.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/files.hpp"
#include "platform/handoffs.hpp"
#include "platform/reveal.hpp"
#include "vault/base64.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

class ImportAndAssets : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    unsetenv("BROWSER");  // addresses then go to the registered hand-offs
    root = temp / "vault";
    fs::create_directories(root / "notes");
    vault = register_vault(root);
    fs::create_directories(temp / "src/other");
  }
  // Hands back the whole reply, so a test can look at either the value or the error.
  testing::Reply import(std::vector<std::string> sources, const std::string& parent) {
    return testing::invoke(app, "file_import",
                           {{"vaultId", "v1"}, {"sourcePaths", sources}, {"targetParent", parent}});
  }
  // Returns the absolute path, the form in which sources reach the command; the default body suits
  // tests that look at names alone.
  std::string source(const std::string& name, const std::string& body = "# note\n") {
    write_text(temp / "src" / name, body);
    return (temp / "src" / name).string();
  }
  fs::path root;
  Vault vault;
};

TEST_F(ImportAndAssets, ImportPicksCopieNamesInSourceOrder) {
  write_text(root / "notes/Plan.md", "existing");
  // The extension is lowered before the collision check: Plan.MD becomes Plan.md, which exists in
  // notes, so the copy is called "Plan copie.md".
  std::string plan = source("Plan.MD", "imported");
  EXPECT_EQ(import({plan}, "notes").value(), json({"notes/Plan copie.md"}));
  EXPECT_EQ(import({plan}, "notes").value(), json({"notes/Plan copie 2.md"}));
  EXPECT_EQ(read_text(root / "notes/Plan copie 2.md"), "imported");
  EXPECT_EQ(read_text(root / "notes/Plan.md"), "existing");

  // Two sources of one call share a file name. The first takes the free Plan.md, and the second
  // must see that and move on to "Plan copie.md".
  std::string same_name = (temp / "src/other/Plan.MD").string();
  write_text(same_name, "other");
  EXPECT_EQ(import({plan, same_name}, "").value(), json({"Plan.md", "Plan copie.md"}));
  EXPECT_EQ(read_text(root / "Plan copie.md"), "other");
  // An empty list of sources is a success with an empty array, not an error.
  EXPECT_EQ(import({}, "").value(), json::array());
}

TEST_F(ImportAndAssets, ImportChecksEverySourceBeforeCopying) {
  // The valid source stands first in each list, so an import that copied while still checking
  // would leave good.markdown in the vault and fail the exists check below. A name such as .md
  // counts as having no extension, hence "got ." in its message.
  std::string good = source("good.markdown");
  struct Case {
    std::vector<std::string> sources;
    std::string parent, error;
  } cases[] = {
      {{good, source("list.txt")}, "", "Only markdown files can be imported (got .txt): list.txt"},
      {{good, source(".md")}, "", "Only markdown files can be imported (got .): .md"},
      {{good, (temp / "src/missing.md").string()}, "", "Source not found: " + (temp / "src/missing.md").string()},
      {{good, (temp / "src/other").string()}, "", "Source is not a file: " + (temp / "src/other").string()},
      {{good}, "nope", "Target directory not found: nope"},
      {{good}, "notes/../..", "Path outside vault"},
  };
  write_text(root / "file.md", "f");
  for (const auto& c : cases) EXPECT_EQ(import(c.sources, c.parent).error(), c.error) << c.error;
  EXPECT_EQ(import({good}, "file.md").error(), "Target is not a directory: file.md");
  EXPECT_FALSE(fs::exists(root / "good.markdown"));

  // Fills each name the import may try: the plain one, "copie", and "copie 2" to "copie 100", 101
  // in all. One free name among them would let the import succeed.
  write_text(root / "good.markdown", "");
  write_text(root / "good copie.markdown", "");
  for (int n = 2; n <= 100; ++n) write_text(root / ("good copie " + std::to_string(n) + ".markdown"), "");
  EXPECT_EQ(import({good}, "").error(), "Too many name collisions for good.markdown \u2014 clean up the target directory");
}

TEST_F(ImportAndAssets, AssetNamesFollowTheDocument) {
  // The calls below share one vault and build on each other, so a name written earlier is taken
  // for the later ones.
  auto write = [&](const std::string& doc, const std::string& dir, const std::string& name,
                   const std::string& bytes = "png") {
    return testing::invoke(app, "asset_write",
                           {{"vaultId", "v1"}, {"docRelativePath", doc}, {"assetsDir", dir}, {"fileName", name},
                            {"dataBase64", base64_encode(bytes)}});
  };
  EXPECT_EQ(write("notes/a.md", "assets", "photo.png").value(), "notes/assets/photo.png");
  // A taken asset name gets "-2" before the extension, and the first file stays as it is.
  EXPECT_EQ(write("notes/a.md", "assets", "photo.png", "second").value(), "notes/assets/photo-2.png");
  EXPECT_EQ(read_text(root / "notes/assets/photo-2.png"), "second");
  // The run of space, tab and space turns into a single hyphen. Unlike an import, an asset keeps
  // the case of its extension.
  EXPECT_EQ(write("notes/a.md", "assets", "my \t photo.PNG").value(), "notes/assets/my-photo.PNG");
  // A blank stem falls back to "image"; with an empty name there is no extension to keep either.
  EXPECT_EQ(write("a.md", "assets", "   .png").value(), "assets/image.png");
  EXPECT_EQ(write("a.md", "assets", "").value(), "assets/image");
  // Without a document path the assets folder is taken from the vault root, while an empty assets
  // folder is refused.
  EXPECT_EQ(write("", "media", "x.gif").value(), "media/x.gif");
  EXPECT_EQ(write("a.md", "", "x.gif").error(), "Path outside vault");
  // Folders in the name are dropped, so the name cannot steer the write elsewhere.
  EXPECT_EQ(write("a.md", "assets", "../../../escape.png").value(), "assets/escape.png");
  // A backslash separates folders just as a slash does, and a trailing slash is dropped before the
  // last part is taken.
  EXPECT_EQ(write("a.md", "assets", "..\\evil.png").value(), "assets/evil.png");
  EXPECT_EQ(write("a.md", "assets", "dir/shot.jpg/").value(), "assets/shot.jpg");
  // Nothing usable is left of "..", so the name falls back to "image". That was written above for
  // the empty name, which gives "image-2".
  EXPECT_EQ(write("a.md", "assets", "..").value(), "assets/image-2");
  EXPECT_EQ(write("a.md", "..", "x.png").error(), "Path outside vault");

  // Takes pic-2 to pic-1000 and then pic itself, 1000 names together, so no suffix within the
  // limit is free.
  for (int n = 2; n <= 1000; ++n) write_text(root / ("lots/pic-" + std::to_string(n) + ".jpg"), "");
  write_text(root / "lots/pic.jpg", "");
  EXPECT_EQ(write("", "lots", "pic.jpg").error(), "Too many assets with this name \u2014 clean up the folder");
}

TEST_F(ImportAndAssets, AssetSizeAndPayloadChecks) {
  // The limit is inclusive: 26214400 bytes are written, and one byte more is refused with both
  // numbers in the message.
  std::string limit(kMaxAssetBytes, 'x');
  auto written = write_asset(vault, "", "big", "full.bin", limit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::file_size(root / "big/full.bin"), kMaxAssetBytes);
  EXPECT_EQ(write_asset(vault, "", "big", "over.bin", limit + "x").error(),
            "Image too large: 26214401 bytes (max 26214400)");

  register_vault(root, VaultMode::Readonly, "ro");
  auto write = [&](const std::string& id, const std::string& data) {
    return testing::invoke(app, "asset_write",
                           {{"vaultId", id}, {"docRelativePath", "a.md"}, {"assetsDir", "assets"},
                            {"fileName", "x.png"}, {"dataBase64", data}});
  };
  EXPECT_EQ(write("v1", "QQ").error(), "Invalid base64: Invalid padding");
  EXPECT_EQ(write("v1", "QU JD").error(), "Invalid base64: Invalid symbol 32, offset 2.");
  EXPECT_EQ(write("ro", "QUJD").error(), "Vault is readonly");
  // "bad" lacks its padding and is no valid base64 either, so this reply shows that the vault is
  // looked up before the payload is reported on.
  EXPECT_EQ(write("gone", "bad").error(), "Vault not found: gone");
}

// Symbols are reported by byte value and offsets count from zero. In "QR==" two characters carry
// 12 bits for one byte, so the low four bits of R must be zero; R stands for 17, which leaves a
// one there, while Q stands for 16 and passes. A lone leftover character, as in "QUJDR", holds
// just 6 bits and is a length error.
TEST(Base64, DecoderReportsTheFirstFault) {
  struct Case {
    std::string input, output_or_error;
    bool ok;
  } cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/8=", "\xFB\xFF", true},
      {"QQ", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"QUJDRA", "Invalid padding", false},
      {"QUJDR", "Invalid input length: 5", false},
      {"Q", "Invalid input length: 1", false},
      {"QU JD", "Invalid symbol 32, offset 2.", false},
      {"QUJD\n", "Invalid symbol 10, offset 4.", false},
      {"Q===", "Invalid symbol 61, offset 1.", false},
      {"QQ=A", "Invalid symbol 61, offset 2.", false},
      {"QUJD=", "Invalid symbol 61, offset 4.", false},
      {"QR==", "Invalid last symbol 82, offset 1.", false},
      {"QUJ=", "Invalid last symbol 74, offset 2.", false},
      {"QU-D", "Invalid symbol 45, offset 2.", false},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.input);
    ASSERT_EQ(decoded.ok(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *decoded : decoded.error(), c.output_or_error) << c.input;
  }
  // Covers each byte value once, zero included, so the round trip also fails if text is cut at a
  // zero byte or a sign is mishandled.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

// A missing file counts as already deleted, so a repeated call succeeds; a folder is still an
// error.
TEST_F(ImportAndAssets, AssetDeleteIsHarmlessWhenRepeated) {
  write_text(root / "assets/x.png", "x");
  json args = {{"vaultId", "v1"}, {"relativePath", "assets/x.png"}};
  EXPECT_TRUE(testing::invoke(app, "asset_delete", args).ok);
  EXPECT_FALSE(fs::exists(root / "assets/x.png"));
  EXPECT_TRUE(testing::invoke(app, "asset_delete", args).ok);
  args["relativePath"] = "assets";
  EXPECT_EQ(testing::invoke(app, "asset_delete", args).error(),
            "Failed to delete assets: Is a directory (os error 21)");
}

// Takes the place of the desktop and logs each request as one line, so tests can compare content
// and order together.
class RecordingHandoffs : public platform::Handoffs {
 public:
  std::vector<std::string> calls;
  // While this is empty the hand-offs succeed; any other text becomes their error.
  std::string failure;
  Status answer() {
    if (failure.empty()) return {};
    return make_error(failure);
  }
  Status open_with_default_app(const std::string& path_or_uri) override {
    calls.push_back("open " + path_or_uri);
    return answer();
  }
  Status reveal_in_file_manager(const fs::path& path) override {
    calls.push_back("reveal " + path.string());
    return answer();
  }
};

TEST_F(ImportAndAssets, HandoffsGetCheckedAbsolutePaths) {
  // The test keeps its own shared pointer, so it can read the calls and set a failure after the
  // app has been given the object.
  auto handoffs = std::make_shared<RecordingHandoffs>();
  app.states().manage<platform::Handoffs>(handoffs);
  write_text(root / "notes/a.md", "a");
  auto call = [&](const std::string& command, const std::string& path) {
    return testing::invoke(app, command, {{"vaultId", "v1"}, {"relativePath", path}, {"withApp", nullptr}});
  };
  EXPECT_TRUE(call("file_open_external", "notes/a.md").ok);
  // An empty path means the vault folder itself, which may be revealed.
  EXPECT_TRUE(call("file_reveal_in_finder", "").ok);
  EXPECT_TRUE(call("file_reveal_in_finder", "notes").ok);
  // Compared as a whole list, so an additional or reordered hand-off fails too.
  EXPECT_EQ(handoffs->calls, (std::vector<std::string>{"open " + (root / "notes/a.md").string(),
                                                       "reveal " + root.string(),
                                                       "reveal " + (root / "notes").string()}));
  EXPECT_EQ(call("file_reveal_in_finder", "nope").error(), "Path not found: nope");
  EXPECT_EQ(call("file_open_external", "nope.md").error(), "Path not found: nope.md");
  EXPECT_EQ(call("file_open_external", "../x").error(), "Path outside vault");

  // From here the paths are valid and the hand-off itself fails, which shows that each command
  // puts its own prefix before the reason.
  handoffs->failure = "no handler";
  EXPECT_EQ(call("file_open_external", "notes/a.md").error(), "Failed to open file: no handler");
  EXPECT_EQ(call("file_reveal_in_finder", "notes").error(), "Failed to reveal file: no handler");
  EXPECT_EQ(testing::invoke(app, "url_open", {{"url", "https://example.com"}}).error(),
            "Failed to open URL: no handler");
}

// Outer spaces and line ends are trimmed before the address is opened, but a refusal quotes it
// untrimmed, as the leading space before javascript shows. The scheme matches in any case and is
// passed on unchanged. U+0085 is a control character outside ASCII, so a test for bytes below 32
// would miss it.
TEST_F(ImportAndAssets, UrlOpenChecksTheAddress) {
  auto handoffs = std::make_shared<RecordingHandoffs>();
  app.states().manage<platform::Handoffs>(handoffs);
  struct Case {
    std::string url, error;  // empty error: opened
  } cases[] = {
      {"  https://example.com/a?b  \n", ""},
      {"HTTP://EXAMPLE.COM", ""},
      {"mailto:someone@example.com", "Refused to open non-http(s) URL: mailto:someone@example.com"},
      {" javascript:alert(1)", "Refused to open non-http(s) URL:  javascript:alert(1)"},
      {"https://exa\tmple.com", "Refused to open URL with control characters: https://exa\tmple.com"},
      {"https://a\u0085b", "Refused to open URL with control characters: https://a\u0085b"},
      {"   ", "Refused to open empty URL"},
  };
  for (const auto& c : cases) {
    auto reply = testing::invoke(app, "url_open", {{"url", c.url}});
    EXPECT_EQ(reply.ok ? "" : reply.error(), c.error) << c.url;
  }
  // Just the two accepted addresses arrive, in order; the refused ones stop before the hand-off.
  EXPECT_EQ(handoffs->calls, (std::vector<std::string>{"open https://example.com/a?b", "open HTTP://EXAMPLE.COM"}));
}

// The desktop hand-off prefers the program named by BROWSER and does not wait for it.
TEST(DesktopHandoffs, BrowserVariableNamesTheProgram) {
  testing::TempDir dir;
  fs::path script = dir / "browser.sh";
  // Writes its first argument, without a newline, to a file beside the script. The space in the
  // address would cut the text short if it were split into several arguments.
  write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out\"\n");
  fs::permissions(script, fs::perms(0755));
  setenv("BROWSER", script.c_str(), 1);
  App app;
  Status opened = platform::open_in_browser(app, "https://example.com/?q=a b");
  // Cleared before the assertion, which would otherwise leave the variable set for later tests
  // when it fails.
  unsetenv("BROWSER");
  ASSERT_TRUE(opened) << opened.error();
  fs::path out = dir / "browser.sh.out";
  // Waits up to 100 times 20 ms, about two seconds. The shell creates the output file before
  // printf fills it, so existence alone would be too early to read.
  for (int i = 0; i < 100 && !(fs::exists(out) && fs::file_size(out) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(out), "https://example.com/?q=a b");
}

}  // namespace
}  // namespace quivet
