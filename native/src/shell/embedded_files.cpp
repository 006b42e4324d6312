/*
 * Answers a web view request from Brotli-compressed files held in sorted constant tables.
 * serve_interface_file turns the address into a path, tries a few keys in turn, unpacks the first
 * that works, then adds the policy and content type to the response. The helpers keep no state
 * between calls and find everything by binary search, so the tables must stay sorted and outlive
 * the pointers and views handed out. Giving the table's memory back is a separate call that
 * serving does not make itself.
 */
#include "shell/embedded_files.hpp"

#include <algorithm>
#include <cctype>

#include <sys/mman.h>
#include <unistd.h>

#include <brotli/decode.h>

#include "vault/text.hpp"

namespace quivet {

namespace {

const EmbeddedEntry* find_file(const EmbeddedFileTable& table, std::string_view key) {
  // lower_bound stops at the first key not less than the one wanted, so the equality test below is
  // what rejects a miss: with "/a.js" and "/c.js" in the table, "/b.js" lands on "/c.js". An
  // unsorted table would make present files look absent.
  auto found = std::lower_bound(table.files.begin(), table.files.end(), key,
                                [](const EmbeddedEntry& entry, std::string_view k) { return entry.key < k; });
  if (found == table.files.end() || found->key != key) return nullptr;
  return &*found;
}

// Null is an ordinary answer here: page_policy_hashes then adds nothing beyond the shared script
// hashes.
const EmbeddedPage* find_page(const EmbeddedFileTable& table, std::string_view key) {
  auto found = std::lower_bound(table.pages.begin(), table.pages.end(), key,
                                [](const EmbeddedPage& page, std::string_view k) { return page.key < k; });
  if (found == table.pages.end() || found->key != key) return nullptr;
  return &*found;
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first, because the subtraction would wrap around for a text shorter
  // than the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Brings a path to the form of the table's keys: "docs//a\b.js" becomes "/docs/a/b.js", and a path
// with no components becomes "/".
std::string key_for(std::string_view path) {
  std::string key;
  size_t start = 0;
  // The last component sets start to size + 1, which ends the loop; an empty path makes one pass
  // that appends nothing.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  // Text made only of whitespace gives an empty string, which page_policy uses to skip blank
  // directives.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// The fallback when the bytes say nothing. Matching is exact, and both a missing dot and an
// unlisted extension give text/html, so "settings" is typed as a page. Formats that sniff
// recognises, such as PNG, need no row.
std::string_view extension_type(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string extension(path.substr(dot + 1));
  struct Row {
    std::string_view extension;
    std::string_view type;
  };
  static const Row rows[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"},       {"less", "text/css"},
      {"sass", "text/css"},                {"styl", "text/css"},      {"csv", "text/csv"},
      {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},           {"mjs", "text/javascript"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"},   {"mp4", "video/mp4"},      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},            {"txt", "text/plain"},
  };
  for (const auto& row : rows)
    if (row.extension == extension) return row.type;
  return "text/html";
}

bool starts_with_bytes(std::span<const uint8_t> bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Recognises the common signatures; empty when nothing matches.
std::string_view sniff(std::span<const uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "wOF2"sv) || starts_with_bytes(bytes, "wOFF"sv)) return "application/font-woff";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with_bytes(bytes, "%PDF-"sv)) return "application/pdf";
  // Bytes 4 to 7 hold a length that varies from file to file, so the tag is compared on both sides
  // of it; the size test guarantees that bytes 8 to 11 exist.
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF"sv) &&
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + 8, 4) == "WEBP")
    return "image/webp";
  size_t at = 0;
  // A UTF-8 byte order mark is not whitespace, so it has to be stepped over before the leading
  // blanks are.
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF"sv)) at = 3;
  while (at < bytes.size() && std::isspace(bytes[at])) ++at;
  std::string head;
  // 14 is the length of "<!doctype html", the longer of the two prefixes tested. Lowercasing lets
  // "<!DOCTYPE HTML>" match as well.
  for (size_t i = at; i < bytes.size() && head.size() < 14; ++i)
    head += static_cast<char>(std::tolower(bytes[i]));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  return {};
}

}  // namespace

// Names are compared case-sensitively and the first match wins. An absent header and an empty one
// both return an empty string.
std::string InterfaceResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

std::optional<std::vector<uint8_t>> lookup_interface_file(const EmbeddedFileTable& table, std::string_view key) {
  const EmbeddedEntry* entry = find_file(table, key);
  if (!entry) return std::nullopt;
  std::vector<uint8_t> out;
  // The compressed size is only a starting guess; the vector grows as the decoder delivers more.
  out.reserve(entry->size);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  const uint8_t* next_in = entry->data;
  size_t available_in = entry->size;
  uint8_t buffer[4096];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole stream is supplied up front, so the loop repeats only while the 4096-byte buffer is
  // too small for the remaining output. A truncated stream ends it by asking for more input, which
  // counts as failure below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  // Released before the result is checked, so that success and failure both free the decoder.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

void release_interface_pages(const EmbeddedFileTable& table) {
  if (table.image.empty()) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<uintptr_t>(table.image.data());
  uintptr_t end = begin + table.image.size();
  // Only pages wholly inside the image: its neighbours in the program file are not ours to drop.
  uintptr_t first = (begin + page - 1) & ~(page - 1);
  // The start is rounded up and the end down, using masks that rely on the page size being a power
  // of two. With 4096-byte pages, an image from 0x1234 to 0x4234 yields 0x2000 to 0x4000.
  uintptr_t last = end & ~(page - 1);
  // An image that covers no whole page can round to a last below first, and the unsigned length
  // passed on would then wrap to a huge value.
  if (last <= first) return;
  // Failure leaves the pages mapped, which is only the memory this saves.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The views returned point into the table's strings, not copies.
std::vector<std::string_view> page_policy_hashes(const EmbeddedFileTable& table, std::string_view key) {
  std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
  if (const EmbeddedPage* page = find_page(table, key))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

// Rebuilds the policy with its directives in their original order and the spacing normalised. With
// the hash 'sha256-A', "script-src blob:;; img-src *" becomes "script-src blob: 'self' 'sha256-A';
// img-src *". A policy without a script-src directive gains no sources.
std::string page_policy(std::string_view policy, std::span<const std::string_view> hashes) {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string part = trim(policy.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    std::vector<std::string> words;
    size_t at = 0;
    while (at < part.size()) {
      size_t word_end = part.find(' ', at);
      if (word_end == std::string::npos) word_end = part.size();
      if (word_end > at) words.push_back(part.substr(at, word_end - at));
      at = word_end + 1;
    }
    // There is at least one word, since part is trimmed and not empty.
    std::string name = words.front();
    words.erase(words.begin());
    directives.emplace_back(std::move(name), std::move(words));
  }
  for (auto& [name, sources] : directives) {
    if (name != "script-src") continue;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (auto hash : hashes)
      if (!hash.empty()) sources.emplace_back(hash);
  }
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

std::string interface_content_type(std::span<const uint8_t> bytes, std::string_view path) {
  // SVG is text with no signature in sniff, so its type is left to the extension.
  if (!ends_with(path, ".svg")) {
    std::string_view sniffed = sniff(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  }
  return std::string(extension_type(path));
}

InterfaceResponse serve_interface_file(const EmbeddedFileTable& table, std::string_view policy,
                                       std::string_view origin, std::string_view url) {
  // With no '?' or '#' the search returns npos, the largest size_t, and min then keeps the whole
  // address.
  std::string_view address = url.substr(0, std::min(url.size(), url.find_first_of("?#")));
  std::string_view raw_path;
  if (address.starts_with(origin)) raw_path = address.substr(origin.size());

  InterfaceResponse response;
  // Added before the lookup so that the error response carries it too.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));

  // Done before decoding, so only a literal slash is dropped here. An encoded one survives until
  // key_for, which treats it as a separator like any other.
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = text::to_utf8_lossy(text::percent_decode(raw_path));
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  std::optional<std::vector<uint8_t>> bytes;
  std::string resolved;
  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html". A
  // stream that fails to unpack moves on to the next candidate just as a missing key does, and an
  // unknown address gets the application page with status 200.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    resolved = key_for(candidate);
    bytes = lookup_interface_file(table, resolved);
    if (bytes) break;
  }
  if (!bytes) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    std::string message = "asset not found: " + path;
    response.body.assign(message.begin(), message.end());
    return response;
  }
  // Tests the key that was found, not the path requested, so "/settings" answered by
  // "/settings.html" still gets the policy.
  if (ends_with(resolved, ".html") && !policy.empty()) {
    auto hashes = page_policy_hashes(table, resolved);
    response.headers.emplace_back("Content-Security-Policy", page_policy(policy, hashes));
  }
  // Takes the requested path, but the bytes are examined first: a missing "app.js" answered by an
  // application page that begins with "<!doctype html" is still sent as text/html.
  response.headers.emplace_back("Content-Type", interface_content_type(*bytes, path));
  response.key = std::move(resolved);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace quivet
