/*
 * Pins the skill template byte for byte where it matters and checks how a text is recognised as
 * the skill's own. Rendering swaps the version placeholder for a real version. Recognition accepts
 * a text that has both markers, or one that equals the template once line ends, the version line
 * and marker lines are evened out. The ownership table tests that decision as a whole; the last
 * test takes its two helpers, skill_line_filter and normalize_newlines, one at a time.
 */
#include "quivet_client/skill.hpp"

#include <gtest/gtest.h>

namespace quivet::client {
namespace {

// The search resumes after the inserted text. This matters when the replacement contains the
// searched text, as when two spaces before version: become three: searching again from the same
// place would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Removes the first occurrence only. A missing line is reported by its text before erase throws
// out_of_range, so a changed template cannot quietly turn a case into a different one.
std::string without_line(std::string text, const std::string& line) {
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  return text.erase(at, line.size());
}

TEST(SkillTemplate, BytesAndShape) {
  EXPECT_EQ(SKILL_TEMPLATE.size(), 3540u);
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < SKILL_TEMPLATE.size(); ++i) {
    if (SKILL_TEMPLATE[i] != '\n') continue;
    ++lf;
    if (i > 0 && SKILL_TEMPLATE[i - 1] == '\r') ++crlf;
  }
  EXPECT_EQ(lf, 48u);
  // Equal counts mean that every line feed follows a carriage return.
  EXPECT_EQ(crlf, 48u);
  EXPECT_TRUE(SKILL_TEMPLATE.ends_with("`EOF`.\r\n"));
  EXPECT_TRUE(SKILL_TEMPLATE.starts_with("---\r\nname: use-quivet\r\ndescription: Read, search, and edit"));
  // Each of these must occur exactly once: the second search starts one byte after the first hit
  // and must find nothing.
  for (std::string_view once : {"__QUIVET_VERSION__", "  source: quivet-app\r\n", "  quivetManaged: true\r\n"}) {
    size_t first = SKILL_TEMPLATE.find(once);
    EXPECT_NE(first, std::string_view::npos) << once;
    EXPECT_EQ(SKILL_TEMPLATE.find(once, first + 1), std::string_view::npos) << once;
  }
  for (std::string_view special : {"\xE2\x80\x94", "\xE2\x80\xA6", "\xE2\x86\x92", "\xC2\xB7"})
    EXPECT_NE(SKILL_TEMPLATE.find(special), std::string_view::npos);
}

TEST(SkillTemplate, RenderedSkill) {
  std::string rendered = render_skill();
  // The placeholder has 18 characters and the version 13, so 3540 - 18 + 13 = 3535.
  EXPECT_EQ(rendered.size(), 3535u);
  EXPECT_EQ(rendered.find("__QUIVET_VERSION__"), std::string::npos);
  EXPECT_NE(rendered.find("---\r\nname: use-quivet\r\n"), std::string::npos);
  size_t line_start = 0;
  for (int line = 1; line < 5; ++line) line_start = rendered.find("\r\n", line_start) + 2;
  EXPECT_EQ(rendered.substr(line_start, rendered.find("\r\n", line_start) + 2 - line_start),
            "  version: 0.1.0-alpha.4\r\n");
}

TEST(SkillOwnership, Table) {
  const std::string rendered = render_skill();
  const std::string lf = replace_all(rendered, "\r\n", "\n");
  const std::string lf_no_markers = without_line(without_line(lf, "  source: quivet-app\n"), "  quivetManaged: true\n");
  const std::string other_version = replace_all(rendered, "0.1.0-alpha.4", "9.9.9");
  // Built on the text with version 9.9.9, so the fallback comparison must ignore both the version
  // and the one marker still present.
  const std::string one_marker = without_line(other_version, "  quivetManaged: true\r\n");
  const std::string no_markers_crlf =
      without_line(without_line(rendered, "  source: quivet-app\r\n"), "  quivetManaged: true\r\n");
  struct Case {
    const char* label;
    std::string text;
    bool owned;
  };
  // Both markers together are enough wherever they stand, and their case counts. With one or none,
  // the remaining text must match: one missing final line break is forgiven, but an extra empty
  // line is not.
  const std::vector<Case> cases = {
      {"template", std::string(SKILL_TEMPLATE), true},
      {"rendered", rendered, true},
      {"LF line ends", lf, true},
      {"LF, both marker lines deleted", lf_no_markers, true},
      {"other version, one marker deleted", one_marker, true},
      {"markers re-indented", replace_all(rendered, "  source:", "\t   source:"), true},
      {"one word of the guide changed, one marker deleted", replace_all(one_marker, "sparingly", "freely"), false},
      {"markers only", "source: quivet-app\nquivetManaged: true\n", true},
      {"markers anywhere, any order", "xx quivetManaged: true yy source: quivet-app", true},
      {"source marker only", "source: quivet-app\n", false},
      {"managed marker only", "quivetManaged: true\n", false},
      {"marker in other capitals", "source: quivet-app\nQuivetManaged: true\n", false},
      {"empty", "", false},
      {"extra empty line, markers kept", rendered + "\r\n", true},
      {"extra empty line, no markers", no_markers_crlf + "\r\n", false},
      {"version line indented by three spaces, no markers",
       replace_all(no_markers_crlf, "  version: 0.1.0-alpha.4", "   version: 0.1.0-alpha.4"), false},
      {"no final line break, no markers", no_markers_crlf.substr(0, no_markers_crlf.size() - 2), true},
      {"changed name, no markers", replace_all(no_markers_crlf, "name: use-quivet", "name: other"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_owned_skill_text(c.text), c.owned) << c.label;
}

TEST(SkillOwnership, LineFilter) {
  // A version line gets the placeholder back whatever its value, but only with exactly two spaces
  // before it.
  EXPECT_EQ(skill_line_filter("  version: anything"), "  version: __QUIVET_VERSION__");
  EXPECT_EQ(skill_line_filter("  version:"), "  version: __QUIVET_VERSION__");
  EXPECT_EQ(skill_line_filter("   version: x"), "   version: x");
  // Marker lines are dropped by returning nullopt. Any value after quivetManaged: is accepted, and
  // so is wide white space before it.
  EXPECT_EQ(skill_line_filter("\xE2\x80\x83quivetManaged: false"), std::nullopt);  // em space before
  EXPECT_EQ(skill_line_filter("source: quivet-app-ish"), std::nullopt);
  EXPECT_EQ(skill_line_filter("sources: quivet-app"), "sources: quivet-app");
  // CRLF becomes LF while a lone carriage return stays. One final line break is dropped, and empty
  // lines inside are kept.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\nd"), "a\nb\rc\n\nd");
  EXPECT_EQ(normalize_newlines("a\n"), "a");
  EXPECT_EQ(normalize_newlines(""), "");
}

}  // namespace
}  // namespace quivet::client
