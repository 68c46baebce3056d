// The settings page.
