// The about page.
