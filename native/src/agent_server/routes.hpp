// The twelve agent routes: query and body decoding, the live-buffer rule, and the
// hand-off of vault work to the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/app.hpp"
#include "agent_server/http.hpp"

namespace quivet::agent_server {

// application/x-www-form-urlencoded as browsers parse it: "+" is a space, percent
// escapes are decoded, invalid UTF-8 becomes U+FFFD, empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

Router build_router(App& app);

}  // namespace quivet::agent_server
