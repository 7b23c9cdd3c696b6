// An "onlyLoad" bundle: the framework loads the library and calls nothing in it. Loading is the
// point: the table below becomes available to the process.

extern "C" const char *const kvxExampleAssets[] = { "logo.svg", "strings.json", nullptr };
