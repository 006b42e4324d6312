// The colour the window and its web view are painted in from the window's first frame, before
// the web process has drawn anything (which takes it most of a second at start): without it the
// window shows the web view's default white, also when the user's theme is dark.
//
// Rules:
//  1. The colour the page set last (window_set_background_color) is remembered in the shell's
//     cache folder as one line "#rrggbbaa" (lower case); the next start paints it. A file that
//     does not hold exactly that (an optional line end after it) is ignored.
//  2. Without a remembered colour (a first launch, a cleared cache), the start paints the
//     background of the theme the page's pre-paint shows when it has nothing cached: Vardeck
//     Light's (#f7f8f5) when the settings start in a light theme, Sage's (#1d1f22) otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quivet {

struct WindowColour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const WindowColour&) const = default;
};

// The name of the file, in the shell's cache folder.
inline constexpr std::string_view kRememberedBackgroundFile = "window-background";

std::optional<WindowColour> parse_remembered_background(std::string_view text);
std::string remembered_background_text(WindowColour colour);

// Rule 2.
WindowColour first_launch_background(bool light);

}  // namespace quivet
