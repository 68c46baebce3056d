#pragma once

namespace qev::platform {

class GtkShell;

// Opens the end-to-end tests' control socket (test builds only).
void start_test_control(GtkShell& shell);

}  // namespace qev::platform
