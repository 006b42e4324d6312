// The start-up state handed to the interface inside its entry page, so that the page can
// draw its first screen before any bridge call has been answered.
//
// Rules of insert_boot_block:
//  1. The state (a JSON text) goes into one non-executing element,
//     <script type="application/json" id="quivet-boot">…</script>, which the page reads with
//     JSON.parse; the content security policy is unaffected.
//  2. Inside it '<' is written \u003c and U+2028 / U+2029 as \u2028 / \u2029, so no text of
//     the state (a vault path, a theme file) can close the element, open a comment or end a
//     line of a script; the JSON value is unchanged.
//  3. The element goes before the first <script of the page's head, else before </head>
//     (tags found without regard to case); a page with neither is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quivet {

// The id of the element; the page looks it up by this name.
inline constexpr std::string_view kBootBlockId = "quivet-boot";

// The page the interface starts from: the only one that gets the block.
inline constexpr std::string_view kEntryPageKey = "/index.html";

// `state_json` escaped for the element's content (rule 2).
std::string escape_for_script_element(std::string_view state_json);

// The whole element (rules 1 and 2).
std::string boot_block_element(std::string_view state_json);

// Inserts the element into `page` (rule 3); false when the page has no place for it.
bool insert_boot_block(std::vector<uint8_t>& page, std::string_view state_json);

}  // namespace quivet
