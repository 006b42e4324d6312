/*
 * Turns the window colour into its one-line text and back, and supplies the colour for a start
 * without a remembered one.
 */
#include "shell/window_background.hpp"

#include <cstdio>

#include "quivet/text.hpp"

namespace quivet {

std::optional<WindowColour> parse_remembered_background(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  // "#" and eight digits; the loop below indexes up to 2 + 2 * 3 = 8 unchecked.
  if (text.size() != 9 || text[0] != '#') return std::nullopt;
  uint8_t channels[4];
  for (int i = 0; i < 4; ++i) {
    int high = text::hex_value(text[1 + 2 * i]);
    int low = text::hex_value(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "1d" gives 1 * 16 + 13 = 29.
    channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return WindowColour{channels[0], channels[1], channels[2], channels[3]};
}

std::string remembered_background_text(WindowColour colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x\n", colour.r, colour.g, colour.b, colour.a);
  return text;
}

WindowColour first_launch_background(bool light) {
  return light ? WindowColour{0xf7, 0xf8, 0xf5, 0xff} : WindowColour{0x1d, 0x1f, 0x22, 0xff};
}

}  // namespace quivet
