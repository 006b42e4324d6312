// Takes over the data files the configuration folder lacks from the folder the
// application used under its earlier identifier. Runs at every start; only copies,
// never overwrites, never writes into the earlier folder.
#pragma once

#include "runtime/app.hpp"

namespace quivet {

// The files taken over, in this order.
inline constexpr const char* kLegacyDataFiles[] = {"config.json", "settings.json", "frontmatter-state.json"};

// Never fails: every problem is logged and skipped.
void migrate_legacy_data_dir(const App& app);

}  // namespace quivet
