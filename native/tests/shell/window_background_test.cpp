/*
 * Checks the text form in which a window colour is remembered, and the colours used when there is
 * none yet. Writing and parsing must be exact opposites, and text that isn't a single colour
 * parses to no value instead of a guess.
 */
#include "shell/window_background.hpp"

#include <gtest/gtest.h>

namespace quivet {
namespace {

TEST(WindowBackground, ARememberedColourReadsBackAsWritten) {
  const WindowColour colours[] = {{0x1d, 0x1f, 0x22, 0xff}, {0, 0, 0, 0}, {0xff, 0xee, 0x01, 0x80}};
  for (const auto& colour : colours) {
    const std::string text = remembered_background_text(colour);
    // A hash, eight hexadecimal digits and a line end: 1 + 8 + 1 = 10.
    EXPECT_EQ(text.size(), 10u) << text;
    EXPECT_EQ(parse_remembered_background(text), colour) << text;
  }
  EXPECT_EQ(remembered_background_text({0xab, 0xcd, 0xef, 0x12}), "#abcdef12\n");
}

TEST(WindowBackground, AFileThatIsNotOneColourIsIgnored) {
  // The parser takes more than the writer produces: capital digits and a missing line end are
  // fine, but a second line end or six digits without alpha are not.
  const struct {
    const char* name;
    std::string_view text;
    std::optional<WindowColour> colour;
  } cases[] = {
      {"without a line end", "#F7F8F5FF", WindowColour{0xf7, 0xf8, 0xf5, 0xff}},
      {"empty", "", std::nullopt},
      {"six digits", "#f7f8f5\n", std::nullopt},
      {"no hash", "f7f8f5ff\n", std::nullopt},
      {"not hexadecimal", "#f7f8g5ff\n", std::nullopt},
      {"two lines", "#f7f8f5ff\n\n", std::nullopt},
      {"something after it", "#f7f8f5ff trailing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remembered_background(c.text), c.colour) << c.name;
}

TEST(WindowBackground, AFirstLaunchPaintsThePrePaintThemesBackground) {
  EXPECT_EQ(first_launch_background(true), (WindowColour{0xf7, 0xf8, 0xf5, 0xff}));
  EXPECT_EQ(first_launch_background(false), (WindowColour{0x1d, 0x1f, 0x22, 0xff}));
}

}  // namespace
}  // namespace quivet
