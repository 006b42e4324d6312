// The program's icon as its windows carry it: 32 × 32 pixels of 8-bit RGBA, rows top to
// bottom. The pixels are made from the application icon when the program is built.
#pragma once

#include <cstdint>
#include <span>

namespace quivet {

inline constexpr int kWindowIconSize = 32;

std::span<const uint8_t> default_window_icon();

}  // namespace quivet
