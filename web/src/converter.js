// The converter page.
