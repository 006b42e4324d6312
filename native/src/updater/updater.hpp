// The update flow: ask the update server whether a newer signed package exists, fetch it
// over HTTPS with progress, check its minisign signature against the configured key,
// and install it into the installation folder through a staging folder.
//
// Rules an update must pass before anything is installed:
//  1. An endpoint and a public key are configured; without either nothing touches the
//     network and the check answers that there is no update.
//  2. Every address (endpoint, manifest's package url, redirects) is HTTPS.
//  3. The offered version is a valid semantic version newer than the running one.
//  4. The package's signature verifies against the configured key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet::updater {

struct UpdaterSettings {
  // HTTPS address with the placeholders {{target}}, {{arch}}, {{current_version}} and
  // {{bundle_type}}, also when they stand percent-encoded.
  std::string endpoint;
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "tar.gz";
  // Certificate authorities to trust instead of the system's (empty: the system's).
  std::string ca_file;
};

enum class Channel { Stable, Beta };

// Every refusal of a downloaded package by its signature starts with this text (then ": " and
// the detail), so the interface can say so and not fetch that package again.
inline constexpr std::string_view kSignatureRefused = "the update's signature does not match";

struct AvailableUpdate {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct DownloadProgress {
  std::function<void(uint64_t content_length)> started;  // 0 when the server does not say
  std::function<void(uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Only download_update makes one, after the signature has verified.
class VerifiedPackage {
 public:
  const std::string& version() const { return version_; }
  const std::string& bytes() const { return bytes_; }

 private:
  friend Result<VerifiedPackage> download_update(const UpdaterSettings&, const AvailableUpdate&,
                                                 const DownloadProgress&);
  std::string version_;
  std::string bytes_;
};

// Negative, 0 or positive by semantic-version precedence; nullopt when either text is
// not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

std::string fill_endpoint(const UpdaterSettings& settings);

// The beta channel adds the header "X-Quivet-Channel: beta" and nothing otherwise.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings, Channel channel);

Result<VerifiedPackage> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                        const DownloadProgress& progress);

// Unpacks the package (a gzip tar of the installation folder's content) into a staging
// folder inside `install_dir`, then swaps each of its top-level entries in; the previous
// entries are restored when a swap fails. Files the package does not carry stay.
Status install_update(const UpdaterSettings& settings, const VerifiedPackage& package,
                      const std::filesystem::path& install_dir);

}  // namespace quivet::updater
