// A bundle made with kvx_add_bundle and KVX_DEFINE_BUNDLE inside the KVX build.
#include "KVXBundle.h"

namespace {

class HelperActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *, SharedObjectMap *) override { }
    void start() override { }
};

} // namespace

// Not exported: the bundle is built with hidden visibility, so only getbundle can be resolved.
extern "C" int kvxHelperProbe()
{
    return 1;
}

KVX_DEFINE_BUNDLE(HelperActivator)
