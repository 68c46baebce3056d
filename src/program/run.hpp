#pragma once

#include <string>
#include <vector>

#include "platform_api/app.hpp"

namespace qev::program {

// Exit code of a fatal start-up error.
inline constexpr int kFatalExitCode = 101;

int process_entry(int argc, char** argv);

// A later start of the program handed over to this one: bring the widget `main` forward.
void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace qev::program
