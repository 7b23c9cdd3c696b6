#ifndef BUNDLELOADER_H
#define BUNDLELOADER_H

#include "IServiceRegistration.h"
#include "SharedObjectMap.h"

class Bundle;
class ForeignCalls;
struct LibraryLoadCache;

// How a read and resolved bundle comes up: its libraries loaded, and for an "initialize" bundle
// its activator made, initialised and started. Everything a bundle's code does is called through
// ForeignCalls, so that what it throws is recorded on the start instead of ending it.
namespace BundleLoader {

// Loads the bundle's libraries as its type says and, for an Initialize bundle, obtains and
// initialises its activator. The outcome is the bundle's state: LoadFailed when a library does not
// load, or when "getbundle" or the activator's initialize throws (the activator is then never
// started); Initialized without an activator when the library has no "getbundle" or it returns
// null. Libraries are never unloaded.
//
// The cache (one per start, filled as bundles come) remembers what was found for each manifest
// folder and library entry, hands the loader each file's canonical path (the path as built when
// it has none), and keeps the loader's words for a library that did not load. Null: every path is
// looked for and loaded as built. The calls into the library and the activator go through
// `calls`, which keeps what they threw (null: it is dropped).
void loadLibraries(Bundle &bundle, IServiceRegistration *registry, SharedObjectMap *sharedMap,
                   LibraryLoadCache *cache, ForeignCalls *calls);

// Starts the activator of an Initialized bundle and makes it Active; a start that throws leaves
// the bundle Initialized. Does nothing for a bundle in another state or without an activator.
void startActivator(Bundle &bundle, ForeignCalls *calls);

} // namespace BundleLoader

#endif // BUNDLELOADER_H
