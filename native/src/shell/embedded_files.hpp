// The interface files carried inside the program, and how the shell answers the web
// view's requests for the application origin from them.
//
// Rules of serve_interface_file, in order:
//  1. The address is cut at the first '?' or '#'; an address outside the application
//     origin leaves the empty path.
//  2. One trailing '/' is dropped, the path is percent-decoded (invalid UTF-8 becomes
//     U+FFFD); empty means "index.html", otherwise one leading '/' is dropped.
//  3. The key is "/" + the path's components joined by "/"; '/' and '\' both separate
//     components and empty ones vanish.
//  4. Lookups: the key, then path + ".html", path + "/index.html", then "index.html".
//  5. A page (".html" key) gets the configured policy with script-src extended by
//     'self' and every script hash, then the page's own inline-script hashes.
//  6. The content type comes from the leading bytes (unless the path ends in ".svg"),
//     else, and for "text/plain", from the requested path's extension.
//  7. Status 200; status 500 "asset not found: <path>" only when not even the
//     application page can be unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quivet {

struct EmbeddedEntry {
  std::string_view key;        // "/index.html"
  const unsigned char* data;   // one Brotli stream
  size_t size;
};

struct EmbeddedPage {
  std::string_view key;
  std::span<const std::string_view> hashes;  // "'sha256-…'" of each inline script
};

// Constant data generated at build time. Both spans are sorted by key.
struct EmbeddedFileTable {
  std::span<const EmbeddedEntry> files;
  std::span<const std::string_view> script_hashes;
  std::span<const EmbeddedPage> pages;
  // Every stream, when they lie together in the program's own read-only image (the generated
  // table); empty otherwise. Only such pages may be given back after serving.
  std::span<const unsigned char> image;
};

// Unmaps the whole pages of the table's image from this process. They are clean pages of the
// program file: the system keeps them in its file cache and maps them again on the next read,
// so a served interface is not held twice (compressed here, unpacked in the web view). Does
// nothing for a table without an image.
void release_interface_pages(const EmbeddedFileTable& table);

// The unpacked bytes of a file, or nothing (absent key or a stream that does not unpack).
std::optional<std::vector<uint8_t>> lookup_interface_file(const EmbeddedFileTable& table, std::string_view key);

// Script hashes followed by the page's own (only the script hashes for a non-page key).
std::vector<std::string_view> page_policy_hashes(const EmbeddedFileTable& table, std::string_view key);

struct InterfaceResponse {
  int status = 200;
  std::string key;  // the embedded file answered ("/index.html"); empty when none was found
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::vector<uint8_t> body;
  std::string header(std::string_view name) const;
};

// `origin` is "quivet://localhost"; `url` the full address the web view asked for.
InterfaceResponse serve_interface_file(const EmbeddedFileTable& table, std::string_view policy,
                                       std::string_view origin, std::string_view url);

// Content type from the leading bytes and the requested path (rule 6).
std::string interface_content_type(std::span<const uint8_t> bytes, std::string_view path);

// The configured policy with script-src extended by `hashes` (rule 5).
std::string page_policy(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace quivet
