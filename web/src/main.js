// The main page.
