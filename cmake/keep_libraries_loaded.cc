// Linked into every test of the sanitizer trees: dlclose leaves the library loaded. The leak
// check runs at exit; a library unloaded before then (the Vulkan loader, Mesa's drivers that
// SDL and Dawn open and close) leaves its allocations with no module name, which no
// suppression can match. Nothing of ours depends on a library going away.
extern "C" int dlclose(void*) { return 0; }
