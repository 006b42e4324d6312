# Writes the raw RGBA pixels INPUT as the C++ source OUTPUT of default_window_icon().
file(READ ${INPUT} pixels HEX)
string(LENGTH "${pixels}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL 4096)
  message(FATAL_ERROR "${INPUT}: ${size} bytes, expected 32 x 32 RGBA (4096)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${pixels}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the application icon; do not edit.
#include \"shell/window_icon.hpp\"

namespace quivet {

namespace {
const uint8_t kPixels[] = {
    ${bytes}};
}  // namespace

std::span<const uint8_t> default_window_icon() { return kPixels; }

}  // namespace quivet
")
