// A bundle built against the other Qt major than the framework's: loaded into the framework's
// process, it would bring a second Qt Core with it. Its activator uses Qt, so that the library
// truly needs that Qt Core.

#ifdef KVX_OTHER_QT_IMPORTS_ONLY

// The stand-in where the other Qt is not at hand (Windows): no Qt at all, only a function imported
// from Qt 6's Core DLL by name, so that the library needs that DLL and no other Qt.
#include <cstdint>

extern "C" __declspec(dllimport) int qt_core_thing();

extern "C" __declspec(dllexport) void *getbundle()
{
    return reinterpret_cast<void *>(std::intptr_t(qt_core_thing()));
}

#else

#include "KVXBundle.h"

namespace {

class OtherQtActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *, SharedObjectMap *) override
    {
        name = QString::number(QT_VERSION_MAJOR);
    }
    void start() override { name.append(QLatin1String(" started")); }

private:
    QString name;
};

} // namespace

KVX_DEFINE_BUNDLE(OtherQtActivator)

#endif
