#include "shell/boot_block.hpp"

#include <algorithm>
#include <cctype>

namespace quivet {

namespace {

// The first position of `needle` in `haystack` at or after `from`, compared without case.
size_t find_tag(std::string_view haystack, std::string_view needle, size_t from = 0) {
  auto lower_equal = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  if (from > haystack.size()) return std::string_view::npos;
  auto found = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(),
                           needle.end(), lower_equal);
  return found == haystack.end() ? std::string_view::npos : static_cast<size_t>(found - haystack.begin());
}

}  // namespace

std::string escape_for_script_element(std::string_view state_json) {
  std::string out;
  out.reserve(state_json.size() + 16);
  for (size_t i = 0; i < state_json.size(); ++i) {
    char c = state_json[i];
    if (c == '<') {
      out += "\\u003c";
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (c == '\xE2' && i + 2 < state_json.size() && state_json[i + 1] == '\x80' &&
        (state_json[i + 2] == '\xA8' || state_json[i + 2] == '\xA9')) {
      out += state_json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string boot_block_element(std::string_view state_json) {
  std::string element = "<script type=\"application/json\" id=\"";
  element += kBootBlockId;
  element += "\">";
  element += escape_for_script_element(state_json);
  element += "</script>";
  return element;
}

bool insert_boot_block(std::vector<uint8_t>& page, std::string_view state_json) {
  std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
  size_t head_end = find_tag(text, "</head");
  if (head_end == std::string_view::npos) return false;
  // Before the head's first script, so that its pre-paint scripts may read the block too.
  size_t at = find_tag(text.substr(0, head_end), "<script");
  if (at == std::string_view::npos) at = head_end;
  std::string element = boot_block_element(state_json);
  page.insert(page.begin() + static_cast<std::ptrdiff_t>(at), element.begin(), element.end());
  return true;
}

}  // namespace quivet
