/*
 * Finds, downloads and installs a newer version in three separate steps. The check turns the
 * server's manifest into an update description, the download turns that into a verified package
 * held in memory, and the install unpacks it and swaps its entries into the installation folder.
 * Both network steps share one HTTPS request helper, which leaves the meaning of the status code
 * to its caller. Each step compares versions itself, so none relies on an earlier step having
 * refused an old one.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "quivet/atomic_file.hpp"
#include "updater/minisign.hpp"

// Handed to the tar child so that it runs with this process's environment.
extern char** environ;

namespace quivet::updater {

namespace fs = std::filesystem;

namespace {

// The limits are 1 MiB for a manifest and 1 GiB for a package; a response body is collected in
// memory, so they also bound its size there.
constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kPackageLimit = size_t(1) << 30;

bool is_https(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  // The scheme alone, with nothing after it, is refused as well.
  if (address.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains the placeholder cannot
  // make this loop run forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// An empty `pre` means a release, which ranks above every pre-release with the same three numbers.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool read_number(std::string_view text, uint64_t& out) {
  // Leading zeros are not allowed in a semantic version. Eighteen digits always fit in 64 bits, so
  // the conversion below cannot overflow or throw.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 18) return false;
  out = std::stoull(std::string(text));
  return true;
}

// Gives at least one part, and keeps empty ones: "1..2" yields "1", "" and "2", which lets the
// caller refuse them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata goes before the dash is looked for, since it may hold dashes itself:
  // "v1.2.3-beta.2+a-b" leaves the core "1.2.3" and the identifiers "beta" and "2".
  text = text.substr(0, text.find('+'));
  Version version;
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  auto numbers = split(core, '.');
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) || !read_number(numbers[1], version.minor) ||
      !read_number(numbers[2], version.patch))
    return std::nullopt;
  if (dash == std::string_view::npos) return version;
  for (auto part : split(text.substr(dash + 1), '.')) {
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    // Besides being invalid, a leading zero would break compare_identifiers, which takes the
    // longer number for the larger one.
    if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    version.pre.emplace_back(part);
  }
  return version;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros more digits mean a larger number, so "9" sorts before "10" with no
    // conversion, however long the identifiers are.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  // A numeric identifier ranks below one with letters.
  if (a_number != b_number) return a_number ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// libcurl's global start is not thread-safe before 7.84; once per process is enough.
void ensure_curl() {
  static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)started;
}

// State of one request, reached by the curl callback through its user pointer, so it must stay in
// place until the transfer ends.
struct Fetch {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
  const DownloadProgress* progress = nullptr;
  bool started = false;
  CURL* handle = nullptr;
};

// Reports the start at most once. It waits for the first body bytes because the content length is
// known only after the response headers have arrived.
void announce_start(Fetch& fetch) {
  if (fetch.started) return;
  fetch.started = true;
  if (!fetch.progress || !fetch.progress->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(fetch.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // curl gives -1 for an unknown length, which is passed on as 0.
  fetch.progress->started(length > 0 ? uint64_t(length) : 0);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& fetch = *static_cast<Fetch*>(user);
  size_t length = size * count;
  // A body of exactly the limit still passes. Returning 0 for a non-empty chunk makes curl abort
  // the transfer, and the flag lets fetch tell this abort from other write errors.
  if (fetch.body.size() + length > fetch.limit) {
    fetch.too_large = true;
    return 0;
  }
  announce_start(fetch);
  fetch.body.append(data, length);
  if (fetch.progress && fetch.progress->chunk) fetch.progress->chunk(length);
  return length;
}

// Answers the body of any completed response, whatever its status, so callers must look at
// `status_out` before using it. It is written only on success and must not be null.
Result<std::string> fetch(const UpdaterSettings& settings, const std::string& address,
                          const std::vector<std::string>& headers, size_t limit, const DownloadProgress* progress,
                          long* status_out) {
  if (!is_https(address)) return make_error("update address is not HTTPS: " + address);
  ensure_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return make_error("could not start an HTTP request");
  CURL* curl = handle.get();
  Fetch state;
  state.limit = limit;
  state.progress = progress;
  state.handle = curl;
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // curl does not copy the header list, so its owner has to live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, curl_slist_free_all);
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // The address test above sees only the first address; this option holds redirects to HTTPS too.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // There is no limit on the total time, so a large package may take long; a transfer below 1 byte
  // per second for 60 seconds is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, ("quivet/" + settings.current_version).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  CURLcode code = curl_easy_perform(curl);
  // Tested before the curl code, which in this case would only report a generic write error.
  if (state.too_large) return make_error("the update server sent more than expected");
  if (code != CURLE_OK)
    return make_error(std::string("update request failed: ") + (error_text[0] ? error_text : curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  *status_out = status;
  // An empty body never reaches on_body, so the start is reported here for it.
  if (status == 200) announce_start(state);
  return std::move(state.body);
}

std::optional<std::string> text_field(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<AvailableUpdate> read_manifest(const UpdaterSettings& settings, const std::string& body) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // fails the next test.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");
  AvailableUpdate update;
  auto version = text_field(manifest, "version");
  if (!version) return make_error("the update manifest has no version");
  update.version = *version;
  // Drops the prefix so that "v1.4.0" is reported as "1.4.0".
  if (update.version.size() > 1 && (update.version[0] == 'v' || update.version[0] == 'V'))
    update.version.erase(0, 1);
  update.notes = text_field(manifest, "notes").value_or("");
  update.date = text_field(manifest, "pub_date");
  const nlohmann::json* entry = &manifest;
  // With a "platforms" object, only the entry for this target and architecture counts, such as
  // "linux-x86_64"; without one, the url and signature are read from the top level.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    auto found = platforms->find(settings.target + "-" + settings.arch);
    if (found == platforms->end() || !found->is_object())
      return make_error("the update manifest has no package for " + settings.target + "-" + settings.arch);
    entry = &*found;
  }
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || !signature) return make_error("the update manifest has no package url or signature");
  update.url = *url;
  update.signature = *signature;
  return update;
}

// A version that cannot be parsed on either side counts as not newer.
bool is_newer(const std::string& candidate, const std::string& running) {
  auto order = compare_versions(candidate, running);
  return order && *order > 0;
}

// Runs tar directly, without a shell, so spaces or quotes in the paths need no escaping. Only a
// normal exit with code 0 counts as success.
Status run_tar(const fs::path& archive, const fs::path& into) {
  std::vector<std::string> arguments = {"tar", "-xzf", archive.string(), "-C", into.string(), "--no-same-owner"};
  std::vector<char*> argv;
  // The pointers refer into `arguments`, which must not change until the child has been spawned.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return make_error("could not run tar to unpack the update");
  int status = 0;
  // A signal may interrupt the wait, which is then repeated so that the child is still reaped.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return make_error("could not wait for tar");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("the update package could not be unpacked");
  return {};
}

// All three names share the prefix that install_update refuses in a package, so an unpacked entry
// cannot collide with them.
constexpr const char* kStagingName = ".quivet-update-staging";
constexpr const char* kPreviousName = ".quivet-update-previous";
constexpr const char* kArchiveName = ".quivet-update.tar.gz";

Status write_private_file(const fs::path& path, const std::string& bytes) {
  // Refuses to follow a symbolic link left at this name. The mode lets only the owner read a newly
  // created file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error("could not write the update package");
  bool written = write_all(fd, bytes).ok();
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // Both results are collected before the descriptor is closed, so a failed write does not leak
  // it.
  if (!written || !synced) return make_error("could not write the update package");
  return {};
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a), right = parse_version(b);
  if (!left || !right) return std::nullopt;
  auto triple = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  // The three numbers decide first; pre-release identifiers matter only when they are equal.
  if (triple(*left) != triple(*right)) return triple(*left) < triple(*right) ? -1 : 1;
  if (left->pre.empty() || right->pre.empty()) {
    if (left->pre.empty() == right->pre.empty()) return 0;
    return left->pre.empty() ? 1 : -1;
  }
  // The first differing identifier decides: for "1.2.0-beta.2" and "1.2.0-beta.10", "beta" ties
  // and 2 against 10 gives -1.
  for (size_t i = 0; i < left->pre.size() && i < right->pre.size(); ++i)
    if (int order = compare_identifiers(left->pre[i], right->pre[i])) return order;
  if (left->pre.size() == right->pre.size()) return 0;
  // With a common beginning the longer list ranks higher, so "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  return left->pre.size() < right->pre.size() ? -1 : 1;
}

std::string fill_endpoint(const UpdaterSettings& settings) {
  std::string address = settings.endpoint;
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"target", &settings.target},
      {"arch", &settings.arch},
      {"current_version", &settings.current_version},
      {"bundle_type", &settings.bundle_type}};
  for (const auto& [name, value] : placeholders) {
    std::string plain = "{{" + std::string(name) + "}}";
    replace_all(address, plain, *value);
    replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    replace_all(address, "%7b%7b" + std::string(name) + "%7d%7d", *value);
  }
  return address;
}

// An empty optional is a success that means no update; errors are kept for failed requests and
// unusable answers.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings, Channel channel) {
  if (settings.endpoint.empty() || settings.pubkey.empty()) return std::optional<AvailableUpdate>();
  std::vector<std::string> headers = {"Accept: application/json"};
  if (channel == Channel::Beta) headers.push_back("X-Quivet-Channel: beta");
  long status = 0;
  auto body = fetch(settings, fill_endpoint(settings), headers, kManifestLimit, nullptr, &status);
  if (!body) return std::move(body).take_error();
  // Both statuses are how a server says it has nothing to offer.
  if (status == 204 || status == 404) return std::optional<AvailableUpdate>();
  if (status != 200) return make_error("the update server answered with status " + std::to_string(status));
  auto update = read_manifest(settings, *body);
  if (!update) return std::move(update).take_error();
  if (!is_newer(update->version, settings.current_version)) return std::optional<AvailableUpdate>();
  if (!is_https(update->url)) return make_error("the update package address is not HTTPS");
  return std::optional<AvailableUpdate>(std::move(*update));
}

Result<VerifiedPackage> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                        const DownloadProgress& progress) {
  if (!is_newer(update.version, settings.current_version))
    return make_error("the update " + update.version + " is not newer than " + settings.current_version);
  // Parsed before the request, so an unusable key fails without downloading the package.
  auto key = parse_minisign_key(settings.pubkey);
  if (!key) return std::move(key).take_error();
  long status = 0;
  auto body = fetch(settings, update.url, {}, kPackageLimit, &progress, &status);
  if (!body) return std::move(body).take_error();
  if (status != 200) return make_error("the update server answered with status " + std::to_string(status));
  // Marks the end of the transfer only; the signature is checked afterwards and may still refuse
  // the package.
  if (progress.finished) progress.finished();
  auto verified = verify_minisign(*key, *body, update.signature);
  if (!verified) return make_error(std::string(kSignatureRefused) + ": " + verified.error());
  VerifiedPackage package;
  package.version_ = update.version;
  package.bytes_ = std::move(*body);
  return package;
}

Status install_update(const UpdaterSettings& settings, const VerifiedPackage& package,
                      const fs::path& install_dir) {
  if (!is_newer(package.version(), settings.current_version))
    return make_error("the update " + package.version() + " is not newer than " + settings.current_version);
  std::error_code error;
  if (!fs::is_directory(install_dir, error)) return make_error("the installation folder does not exist");
  // Staging inside the installation folder keeps every rename on one file system and
  // touches nothing outside the folder.
  const fs::path staging = install_dir / kStagingName;
  const fs::path previous = install_dir / kPreviousName;
  const fs::path archive = install_dir / kArchiveName;
  // Leftovers of an interrupted attempt carry our own names; nothing else is removed.
  fs::remove_all(staging, error);
  fs::remove_all(previous, error);
  // create_directory also answers false when the folder already exists, so leftovers that could
  // not be removed stop the install here.
  if (!fs::create_directory(staging, error) || !fs::create_directory(previous, error)) {
    fs::remove_all(staging, error);
    return make_error("could not create the staging folder");
  }
  // Uses its own error code, so cleaning up leaves the caller's `error` untouched. It deletes the
  // set-aside entries, so any roll-back must come first.
  auto clean = [&] {
    std::error_code ignored;
    fs::remove(archive, ignored);
    fs::remove_all(staging, ignored);
    fs::remove_all(previous, ignored);
  };
  Status written = write_private_file(archive, package.bytes());
  if (!written) {
    clean();
    return written;
  }
  Status unpacked = run_tar(archive, staging);
  fs::remove(archive, error);
  if (!unpacked) {
    clean();
    return unpacked;
  }
  // The names are gathered before any swap, because the swaps move entries out of the folder being
  // listed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(staging, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".quivet-update")) {
      clean();
      return make_error("the update package holds a reserved name");
    }
    names.push_back(name);
  }
  if (error || names.empty()) {
    clean();
    return make_error("the update package is empty");
  }

  // Each top-level entry is swapped in; on a failure every swap so far is undone.
  std::vector<std::pair<std::string, bool>> done;  // name, whether an old entry was set aside
  // Undoes the swaps newest first: the new entry is removed, and the old one, if there was one,
  // moves back. With an "a" that replaced an old entry and a "b" that was new, "b" is removed and
  // "a" restored.
  auto roll_back = [&] {
    std::error_code ignored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      fs::remove_all(install_dir / it->first, ignored);
      if (it->second) fs::rename(previous / it->first, install_dir / it->first, ignored);
    }
  };
  for (const auto& name : names) {
    const fs::path target = install_dir / name;
    // Looks at the entry itself, not at a link's target, so a dangling symbolic link is also set
    // aside.
    bool existed = fs::symlink_status(target, error).type() != fs::file_type::not_found;
    if (existed) {
      // The old entry has to move away first, since a rename cannot replace a folder that has
      // content.
      fs::rename(target, previous / name, error);
      if (error) {
        std::string reason = error.message();
        roll_back();
        clean();
        return make_error("could not set aside " + name + ": " + reason);
      }
    }
    fs::rename(staging / name, target, error);
    if (error) {
      std::string reason = error.message();
      std::error_code ignored;
      // This entry is not in `done` yet, so roll_back would miss it and its old version is
      // restored here.
      if (existed) fs::rename(previous / name, target, ignored);
      roll_back();
      clean();
      return make_error("could not install " + name + ": " + reason);
    }
    // Recorded only once the new entry is in place, so roll_back never removes an entry that was
    // not swapped.
    done.emplace_back(name, existed);
  }
  clean();
  return {};
}

}  // namespace quivet::updater
