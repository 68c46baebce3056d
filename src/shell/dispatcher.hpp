#pragma once

#include "platform_api/app.hpp"

namespace qev::shell {

// Runs one of the program's own commands. False (and no answer) for a name it does not know.
bool dispatch_command(platform::CommandCall call);

}  // namespace qev::shell
