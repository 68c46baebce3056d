#include "shell/dispatcher.hpp"

namespace qev::shell {

bool dispatch_command(platform::CommandCall /*call*/) { return false; }

}  // namespace qev::shell
