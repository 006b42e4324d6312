#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include "shell/window_icon.hpp"

namespace quivet {
namespace {

TEST(AppContext, CarriesTheProgramsIconForItsWindows) {
  AppContext context = build_app_context(EmbeddedFileTable{});
  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.size(), 4096u);
  EXPECT_EQ(icon.data(), default_window_icon().data()) << "the context refers to the constant pixels";
  auto pixel = [&](int x, int y) { return icon.subspan(size_t(y * kWindowIconSize + x) * 4, 4); };
  // Rounded corners are transparent, the tile is opaque black, the bar under the Q is green.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  EXPECT_EQ(pixel(4, 16)[3], 255);
  EXPECT_LT(pixel(4, 16)[0] + pixel(4, 16)[1] + pixel(4, 16)[2], 30);
  auto bar = pixel(16, 26);
  EXPECT_GT(bar[1], bar[0]);
  EXPECT_GT(bar[1], bar[2]);
}

}  // namespace
}  // namespace quivet
