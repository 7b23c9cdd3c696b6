#ifndef KVXGLOBAL_H
#define KVXGLOBAL_H

// Export and import of the framework's single entry point. Hosts compile against this header
// without defining anything; the framework's own build defines KVX_BUILDING_LIBRARY.
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KVX_BUILDING_LIBRARY)
#define KVX_EXPORT __declspec(dllexport)
#else
#define KVX_EXPORT __declspec(dllimport)
#endif
#define KVX_BUNDLE_EXPORT __declspec(dllexport)
#else
#define KVX_EXPORT __attribute__((visibility("default")))
#define KVX_BUNDLE_EXPORT __attribute__((visibility("default")))
#endif

#endif // KVXGLOBAL_H
