/* A library image of a foreign format for the readers' tests: built by clang and lld for
 * Windows or macOS, never loaded. WITH_CORE makes it call a function of Qt Core (an import
 * library or a stub names which), ENTRY makes it export "getbundle". */
#ifdef WITH_CORE
extern int qt_core_thing(void);
#define CORE qt_core_thing()
#else
#define CORE 0
#endif

#if defined(_WIN32)
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

#ifdef ENTRY
EXPORTED void *getbundle(void)
{
    return (void *)(long long)CORE;
}
#else
EXPORTED int other_entry(void)
{
    return CORE;
}
#endif
