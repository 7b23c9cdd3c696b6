// Built twice, as clock 1.0.0.0 and clock 2.0.0.0: version selection starts one of them and
// remembers the choice in the record file.

#include "ClockService.h"
#include "KVXBundle.h"

namespace {

class Clock : public ClockService
{
public:
    QString version() const override { return QStringLiteral(KVX_CLOCK_VERSION); }
};

class ClockActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        registry->registerService(&clock);
    }
    void start() override { }

private:
    Clock clock;
};

} // namespace

KVX_DEFINE_BUNDLE(ClockActivator)
