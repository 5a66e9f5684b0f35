#pragma once
// The catalogue of the host's 65 commands: names, argument keys and types in reading order,
// how each one runs, and its handler.
#include "dispatcher.h"

#include <vector>

namespace velmar {

std::vector<CommandSpec> command_catalogue();

}  // namespace velmar
