// A shared library that loads but is no plugin: it lacks the entry point.
extern "C" int mottleTestNotAPlugin() {
    return 1;
}
