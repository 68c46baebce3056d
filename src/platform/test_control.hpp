#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace qev::platform {

class GtkShell;

// Opens the end-to-end tests' control socket (test builds only).
void start_test_control(GtkShell& shell);

// Holds the alert, confirm and prompt boxes of this view for the channel to read and answer.
void watch_script_dialogs(WebKitWebView* view);

}  // namespace qev::platform
