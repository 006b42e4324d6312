/*
 * Drives the updater against the loopback HTTPS server: a manifest is fetched and judged, its
 * package downloaded and verified, and the result unpacked over an install folder. The flow tests
 * get a new server and folder each, while the certificates and the signing key are shared by the
 * whole program. They pass from `check_for_update` to `download_update` to `install_update`, each
 * step taking what the one before it returned, and the refusal tests stop at the step that must
 * fail. The remaining tests call version comparison, endpoint filling and key parsing directly,
 * without a server.
 */
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "https_fixture.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

using namespace update_test;
using namespace quivet::updater;

class UpdateFlow : public ::testing::Test {
 protected:
  // The order matters: the server loads the certificate files, the signature needs the finished
  // archive, and the endpoint needs the port the server was given.
  void SetUp() override {
    const Material& material = Material::get();
    server = std::make_unique<HttpsServer>(material.server_certificate, material.server_key);
    char pattern[] = "/tmp/quivet-update-flow-XXXXXX";
    root = mkdtemp(pattern);
    install = root / "quivet";
    fs::create_directories(install);
    spill(install / "quivet", "old program");

    fs::create_directories(root / "package" / "lib");
    spill(root / "package" / "quivet", "new program");
    spill(root / "package" / "lib" / "data.txt", "new data");
    // Archiving "." from inside the folder makes the entries relative to the package root
    // (./quivet, ./lib/data.txt), with no enclosing folder name.
    ASSERT_EQ(run({"tar", "-czf", (root / "package.tar.gz").string(), "-C", (root / "package").string(), "."}), 0);
    package = slurp(root / "package.tar.gz");
    signature = material.sign(root / "package.tar.gz");
    server->route("/pkg.tar.gz", {200, package});

    // With the settings below this fills in to /linux/x86_64/0.2.0, the path that `offer` serves.
    settings.endpoint = server->base() + "/{{target}}/{{arch}}/{{current_version}}";
    // The whole public key file is wrapped in base64 here; other tests configure or parse the bare
    // text.
    settings.pubkey = base64(slurp(material.minisign_public));
    settings.current_version = "0.2.0";
    // Makes the client accept the server's certificate, which no system authority has signed.
    settings.ca_file = material.ca.string();
  }
  void TearDown() override {
    // Stops the server's thread before the folder goes. googletest calls TearDown even after a
    // failed SetUp, so `server` and `root` may be unset here.
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Publishes a manifest, replacing the one offered before. The signature is that of `package`
  // whatever `package_path` says, so another path pairs a genuine signature with other bytes.
  void offer(const std::string& version, const std::string& package_path = "/pkg.tar.gz") {
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Faster search"},
                               {"pub_date", "2026-08-01T00:00:00Z"},
                               {"url", server->base() + package_path},
                               {"signature", base64(signature)}};
    // The path carries the current version set in SetUp; a test that changes `current_version`
    // would get a 404 here.
    server->route("/linux/x86_64/0.2.0", {200, manifest.dump()});
  }

  std::unique_ptr<HttpsServer> server;
  fs::path root, install;
  std::string package, signature;
  UpdaterSettings settings;
};

TEST_F(UpdateFlow, SignedNewerPackageIsDownloadedWithProgressAndInstalled) {
  offer("0.3.0");
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is something to install.
  auto update = check_for_update(settings, Channel::Stable);
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "0.3.0");
  EXPECT_EQ((*update)->notes, "Faster search");
  EXPECT_EQ((*update)->date, "2026-08-01T00:00:00Z");

  uint64_t length = 0, received = 0;
  int started = 0, finished = 0;
  // The callbacks write to the locals above, which must outlive the download. The start must
  // report the full size once, and the chunks must add up to it.
  DownloadProgress progress{[&](uint64_t total) { ++started, length = total; },
                            [&](uint64_t chunk) { received += chunk; }, [&] { ++finished; }};
  auto verified = download_update(settings, **update, progress);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(length, package.size());
  EXPECT_EQ(received, package.size());

  // Placed before the install, to show that unpacking leaves foreign files alone.
  spill(install / "user-notes.txt", "kept");
  auto installed = install_update(settings, *verified, install);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(install / "quivet"), "new program");
  EXPECT_EQ(slurp(install / "lib" / "data.txt"), "new data");
  // Files the package does not carry stay, and no staging leftovers remain.
  std::set<std::string> inside;
  // Lists only the top level, so `lib` counts as one name. Comparing whole sets catches a missing
  // entry as well as an extra one.
  for (const auto& entry : fs::directory_iterator(install)) inside.insert(entry.path().filename().string());
  EXPECT_EQ(inside, (std::set<std::string>{"quivet", "lib", "user-notes.txt"}));
}

TEST_F(UpdateFlow, OneFlippedByteIsRefusedAndNothingIsInstalled) {
  std::string tampered = package;
  // Flipping one bit leaves the length unchanged, so a size check alone could not notice it.
  tampered[tampered.size() / 2] ^= 0x01;
  server->route("/tampered.tar.gz", {200, tampered});
  offer("0.3.0", "/tampered.tar.gz");
  auto update = check_for_update(settings, Channel::Stable);
  ASSERT_TRUE(update && update->has_value());
  auto verified = download_update(settings, **update, {});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the update's signature does not match: the update signature does not match the package");
  // Nothing has been installed at this point; the check shows that a refused download does not
  // touch the folder by itself.
  EXPECT_EQ(slurp(install / "quivet"), "old program");
}

TEST_F(UpdateFlow, SignatureFromAnotherKeyOrTamperedCommentIsRefused) {
  offer("0.3.0");
  auto update = check_for_update(settings, Channel::Stable);
  ASSERT_TRUE(update && update->has_value());

  AvailableUpdate edited = **update;
  std::string text = signature;
  // The leading newline keeps the search from stopping inside "untrusted comment: " on the first
  // line. The pattern is 18 characters long, so `at` is the first letter of the comment, the t of
  // "test package".
  size_t at = text.find("\ntrusted comment: ") + 18;
  text[at] = text[at] == 'x' ? 'y' : 'x';
  // The signature is given as plain text here, not in the base64 that `offer` sends. The expected
  // message shows that it is parsed and fails at the comment.
  edited.signature = text;
  auto refused = download_update(settings, edited, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match: the update signature's trusted comment does not match");

  fs::path other = root / "other";
  fs::create_directories(other);
  // Package and signature are genuine in this part; only the configured public key belongs to
  // another pair.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (other / "k.pub").string(), "-s", (other / "k.key").string()}), 0);
  settings.pubkey = slurp(other / "k.pub");
  refused = download_update(settings, **update, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match: the update was signed with another key");
}

TEST_F(UpdateFlow, EqualOlderOrInvalidVersionsAreNotOffered) {
  // Covers an equal version, an older one, a pre-release (which ranks below its release, so
  // 0.2.0-beta.1 precedes 0.2.0) and two texts that are not semantic versions. None is an error:
  // the check succeeds and offers nothing.
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-beta.1", "v0.2.0", "not-a-version"}) {
    offer(version);
    auto update = check_for_update(settings, Channel::Stable);
    ASSERT_TRUE(update) << version << ": " << update.error();
    EXPECT_FALSE(update->has_value()) << version;
  }
  // Nor can a package of such a version be installed through the download step.
  AvailableUpdate same{"0.2.0", "", std::nullopt, server->base() + "/pkg.tar.gz", base64(signature)};
  auto refused = download_update(settings, same, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update 0.2.0 is not newer than 0.2.0");
}

TEST_F(UpdateFlow, BetaHeaderIsSentOnlyWhenTheChannelIsOn) {
  offer("0.3.0");
  ASSERT_TRUE(check_for_update(settings, Channel::Stable));
  ASSERT_TRUE(check_for_update(settings, Channel::Beta));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/linux/x86_64/0.2.0");
  // nullopt means that the header was not sent at all, as opposed to sent with an empty value.
  EXPECT_EQ(requests[0].channel, std::nullopt);
  EXPECT_EQ(requests[1].channel, "beta");
}

TEST_F(UpdateFlow, NothingConfiguredMeansNoUpdateAndNoRequest) {
  offer("0.3.0");
  // Each pass blanks one setting and keeps the other valid, so either one missing must be enough
  // to stop the check. A newer version is on offer meanwhile, so a check that went ahead would be
  // noticed.
  for (auto [endpoint, pubkey] : {std::pair{std::string(), settings.pubkey}, std::pair{settings.endpoint, std::string()}}) {
    UpdaterSettings unset = settings;
    unset.endpoint = endpoint;
    unset.pubkey = pubkey;
    auto update = check_for_update(unset, Channel::Beta);
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->has_value());
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateFlow, OnlyHttpsWithATrustedCertificateIsUsed) {
  offer("0.3.0");
  UpdaterSettings plain = settings;
  plain.endpoint = "http://127.0.0.1:" + std::to_string(server->port()) + "/{{target}}";
  auto refused = check_for_update(plain, Channel::Stable);
  ASSERT_FALSE(refused);
  // rfind with position 0 matches only at the start, making this a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(refused.error().rfind("update address is not HTTPS", 0), 0u);

  UpdaterSettings untrusted = settings;
  // The file holds the text "new program", so the client finds no authority in it to check the
  // server against.
  untrusted.ca_file = (root / "package" / "quivet").string();  // not the server's authority
  EXPECT_FALSE(check_for_update(untrusted, Channel::Stable));

  // The manifest itself arrives over HTTPS; only the package address inside it is plain HTTP. The
  // check must refuse it already, before any download.
  nlohmann::json manifest = {{"version", "0.3.0"}, {"url", "http://127.0.0.1/pkg.tar.gz"}, {"signature", "x"}};
  server->route("/linux/x86_64/0.2.0", {200, manifest.dump()});
  refused = check_for_update(settings, Channel::Stable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update package address is not HTTPS");
}

TEST(UpdateVersions, ComparesBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    // The sign of a compared with b, or nullopt when either text is not a semantic version.
    // Numeric identifiers compare as numbers, so alpha.9 precedes alpha.11; build metadata does
    // not count; a missing part or a leading zero makes a version invalid.
    std::optional<int> order;
  } cases[] = {
      {"0.2.0", "0.2.0", 0},
      {"0.1.0-alpha.9", "0.1.0-alpha.11", -1},
      {"0.1.0-alpha.11", "0.1.0-beta.1", -1},
      {"0.1.0-beta.1", "0.1.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0+build.7", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateEndpoint, FillsPlainAndPercentEncodedPlaceholders) {
  UpdaterSettings settings;
  settings.current_version = "0.2.0";
  // %7B and %7D are the percent-encoded braces, so the second placeholder is {{arch}} as it looks
  // in an escaped URL. The one after the question mark shows that the query is filled in too.
  settings.endpoint = "https://u.example/{{target}}/%7B%7Barch%7D%7D/{{current_version}}?b={{bundle_type}}";
  EXPECT_EQ(fill_endpoint(settings), "https://u.example/linux/x86_64/0.2.0?b=tar.gz");
}

TEST(MinisignKey, AcceptsTheConfiguredWrappingTheFileAndTheKeyLine) {
  const Material& material = Material::get();
  std::string file = slurp(material.minisign_public);
  // The key file is a comment line followed by the key line; this drops the first and the next
  // statement cuts at the line end.
  std::string line = file.substr(file.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto wrapped = base64(file);
  auto from_wrapped = parse_minisign_key(wrapped);
  auto from_file = parse_minisign_key(file);
  auto from_line = parse_minisign_key(line);
  ASSERT_TRUE(from_wrapped && from_file && from_line);
  // The bare key line serves as the reference: the wrapped form must give the same key bytes, and
  // the file the same key id.
  EXPECT_EQ(from_wrapped->public_key, from_line->public_key);
  EXPECT_EQ(from_file->key_id, from_line->key_id);
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHl6"})
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
}

}  // namespace
