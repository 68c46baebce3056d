// The notes page.
