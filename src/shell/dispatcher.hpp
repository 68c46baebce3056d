#pragma once

#include "platform_api/app.hpp"
#include "settings/own_writes.hpp"

namespace qev::shell {

// Runs one of the program's own commands. False (and no answer) for a name it does not know. The
// settings commands note their writes in `own_writes`.
bool dispatch_command(platform::CommandCall call, settings::OwnWrites& own_writes);

}  // namespace qev::shell
