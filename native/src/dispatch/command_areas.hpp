// The areas whose commands make up the dispatcher's table. Each area's module defines
// its rows beside its wrappers and declares them in its own header; adding an area
// means one line in command_areas.cpp.
#pragma once

#include <span>

#include "command_call/command_row.hpp"

namespace quivet {

using CommandArea = std::span<const CommandRow> (*)();
std::span<const CommandArea> command_areas();

}  // namespace quivet
