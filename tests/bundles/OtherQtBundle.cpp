// A bundle built against the other Qt major than the framework's: loaded into the framework's
// process, it would bring a second Qt Core with it. Its activator uses Qt, so that the library
// truly needs that Qt Core.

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
