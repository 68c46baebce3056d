#pragma once

#include <string>
#include <vector>

namespace qev::platform {

// Must run before the first web view starts its web process. Answers the names of the variables
// it set for WebKit (the user had set none of them): programs the shell starts must not inherit
// them.
std::vector<std::string> choose_web_renderer();

}  // namespace qev::platform
