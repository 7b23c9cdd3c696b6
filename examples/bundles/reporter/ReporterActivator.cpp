// Needs a "mailer" bundle that is not installed, so it never starts: kvx tells why.

#include "KVXBundle.h"

namespace {

class ReporterActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *, SharedObjectMap *) override { }
    void start() override { }
};

} // namespace

KVX_DEFINE_BUNDLE(ReporterActivator)
