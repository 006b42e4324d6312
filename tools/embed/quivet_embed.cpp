// Build-time tool: turns the interface's build folder into a table compiled into the
// program. Every file is stored as one Brotli stream; script files contribute the
// SHA-256 of their bytes and pages the SHA-256 of each inline script, so the shell can
// send them in the page's content security policy.
//
//   quivet-embed BUILD_DIR OUT_CPP OUT_BLOB FUNCTION_NAME
//
// OUT_BLOB holds the streams back to back; OUT_CPP pulls it in with .incbin (far quicker
// to compile than a byte array) and indexes it by key, sorted for binary search.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // Window 2^22: large enough for the biggest chunk, small enough to unpack cheaply.
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string policy_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The text of every non-empty <script> element without a src attribute, in document
// order: exactly the bytes between the opening tag's '>' and "</script".
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    size_t after_name = at + 7;
    if (after_name < folded.size() && !std::isspace(static_cast<unsigned char>(folded[after_name])) &&
        folded[after_name] != '>') {
      at = after_name;
      continue;
    }
    size_t tag_end = folded.find('>', after_name);
    if (tag_end == std::string::npos) break;
    std::string attributes = folded.substr(after_name, tag_end - after_name);
    size_t close = folded.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    static const std::regex src_attribute(R"((^|\s)src\s*=)");
    if (!std::regex_search(attributes, src_attribute) && close > tag_end + 1)
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close + 8;
  }
  return scripts;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  size_t offset = 0;
  size_t size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: quivet-embed BUILD_DIR OUT_CPP OUT_BLOB FUNCTION_NAME\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path root = argv[1];
  fs::path out_cpp = argv[2];
  fs::path out_blob = argv[3];
  std::string function = argv[4];
  if (!fs::is_directory(root)) {
    std::cerr << "quivet-embed: not a folder: " << root << "\n";
    return 1;
  }
  if (!fs::is_regular_file(root / "index.html")) {
    std::cerr << "quivet-embed: " << root << " has no index.html\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) files.push_back(item.path());
  std::sort(files.begin(), files.end());

  std::ofstream blob(out_blob, std::ios::binary | std::ios::trunc);
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  size_t offset = 0;
  try {
    for (const auto& file : files) {
      // Appended rather than written as "/" + path: g++ 12 at -O3 reports a false
      // -Wrestrict overlap for a literal prepended to a temporary string.
      std::string key = "/";
      key += fs::relative(file, root).generic_string();
      std::string bytes = read_bytes(file);
      std::string stored = compress(bytes);
      blob.write(stored.data(), static_cast<std::streamsize>(stored.size()));
      entries.push_back({key, offset, stored.size()});
      offset += stored.size();
      if (ends_with(key, ".js")) script_hashes.push_back(policy_hash(bytes));
      if (ends_with(key, ".html")) {
        std::vector<std::string> hashes;
        for (const auto& script : inline_scripts(bytes)) hashes.push_back(policy_hash(script));
        pages.emplace_back(key, std::move(hashes));
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "quivet-embed: " << error.what() << "\n";
    return 1;
  }
  blob.close();
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(pages.begin(), pages.end());

  std::string blob_symbol = "quivet_embedded_blob_" + function;
  std::ostringstream cpp;
  cpp << "// Generated by quivet-embed from " << root.generic_string() << "; do not edit.\n"
      << "#include \"shell/embedded_files.hpp\"\n\n"
      << "extern \"C\" const unsigned char " << blob_symbol << "[];\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.globl " << blob_symbol << "\\n.hidden " << blob_symbol
      << "\\n" << blob_symbol << ":\\n.incbin \\\"" << fs::absolute(out_blob).generic_string()
      << "\\\"\\n.byte 0\\n.previous\\n\");\n\n"
      << "namespace {\n"
      << "const quivet::EmbeddedEntry kFiles[] = {\n";
  for (const auto& entry : entries)
    cpp << "    {" << cpp_string(entry.key) << ", " << blob_symbol << " + " << entry.offset << ", " << entry.size
        << "},\n";
  cpp << "};\n";
  cpp << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : script_hashes) cpp << "    " << cpp_string(hash) << ",\n";
  if (script_hashes.empty()) cpp << "    \"\",\n";
  cpp << "};\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    cpp << "const std::string_view kPage" << i << "[] = {";
    for (const auto& hash : pages[i].second) cpp << cpp_string(hash) << ", ";
    if (pages[i].second.empty()) cpp << "\"\"";
    cpp << "};\n";
  }
  cpp << "const quivet::EmbeddedPage kPages[] = {\n";
  for (size_t i = 0; i < pages.size(); ++i)
    cpp << "    {" << cpp_string(pages[i].first) << ", {kPage" << i << ", " << pages[i].second.size() << "}},\n";
  cpp << "};\n}  // namespace\n\n"
      << "const quivet::EmbeddedFileTable& " << function << "() {\n"
      << "  static const quivet::EmbeddedFileTable table{kFiles, {kScriptHashes, " << script_hashes.size()
      << "}, kPages, {" << blob_symbol << ", " << offset << "}};\n"
      << "  return table;\n}\n";

  std::ofstream(out_cpp, std::ios::binary | std::ios::trunc) << cpp.str();
  std::cout << "quivet-embed: " << entries.size() << " files, " << script_hashes.size() << " scripts, "
            << pages.size() << " pages, " << offset << " bytes stored\n";
  return 0;
}
