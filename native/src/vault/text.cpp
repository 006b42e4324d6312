/*
 * String helpers that return new values and leave their input alone; join_words decodes UTF-8,
 * while the others work on single bytes.
 */
#include "vault/text.hpp"

namespace quivet::text {

std::string join_words(std::string_view text, std::string_view separator) {
  std::string out;
  size_t word_begin = 0;
  bool in_word = false;
  // Adds the word that ends before `end`. With separator "-", "  a  b " flushes at 3 and 6 and
  // gives "a-b"; blank text never flushes and gives "".
  auto flush = [&](size_t end) {
    if (!out.empty()) out += separator;
    out += text.substr(word_begin, end - word_begin);
  };
  // An ill-formed sequence is not white space, so it stays inside its word.
  for (size_t at = 0; at < text.size();) {
    Utf8Step step = decode_utf8_at(text, at);
    bool space = step.valid && is_white_space(step.code_point);
    if (space && in_word) {
      flush(at);
      in_word = false;
    } else if (!space && !in_word) {
      word_begin = at;
      in_word = true;
    }
    at += step.length;
  }
  if (in_word) flush(text.size());
  return out;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quivet::text
