/*
 * Runs a service registry through short scripted scenarios and checks each answer it gives. A
 * scenario lists service names and steps; the parameterised test builds one service per name,
 * applies the steps in order to a fresh registry and compares either the returned bool or the
 * pointer found. Steps refer to services by index, so two services with the same name can still be
 * told apart. A separate test covers ownership: destroying the registry must leave a registered
 * service usable.
 */
#include "ServiceRegistration.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The name is free to choose, so distinct objects can share one, as the scenarios on taken names
// and on removal need.
class NamedService : public IService
{
public:
    explicit NamedService(const QString &name)
        : name(name)
    {
    }
    QString serviceName() const override { return name; }

private:
    QString name;
};

// One step of a registry scenario: an operation on the service with the given index (-1 for a
// null pointer), and what it must return.
struct Step
{
    enum Op { Register, Unregister, Lookup } op;
    // Lookup steps do not use the service, but the test still resolves this index, so it must be
    // negative or valid for them too; the table gives 0.
    int service;
    QString lookupName;
    bool expected; // result of register/unregister
    int expectedService; // for Lookup: index of the service found, -1 for null
};

struct Scenario
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // characters GoogleTest accepts there, such as letters and digits.
    const char *title;
    QStringList names; // the services of the scenario, by the names they give
    QList<Step> steps;
};

class RegistryScenario : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(RegistryScenario, Steps)
{
    const Scenario &scenario = GetParam();
    // Declared before the registry and therefore destroyed after it, so the raw pointers handed to
    // the registry stay valid for its whole life.
    std::vector<std::unique_ptr<NamedService>> services;
    for (const QString &name : scenario.names)
        services.push_back(std::make_unique<NamedService>(name));
    ServiceRegistration registry;
    int index = 0;
    for (const Step &step : scenario.steps) {
        // Adds the step's number, counted from 0, to a failure message; otherwise failures of
        // different steps would point to the same line.
        SCOPED_TRACE(index++);
        // There is no upper bound check, so an index has to be below the number of names in the
        // scenario.
        IService *service = step.service < 0 ? nullptr : services[step.service].get();
        switch (step.op) {
        case Step::Register:
            EXPECT_EQ(registry.registerService(service), step.expected);
            break;
        case Step::Unregister:
            EXPECT_EQ(registry.unregisterService(service), step.expected);
            break;
        case Step::Lookup: {
            // The comparison is by address: in TakenNameKeepsFirst both services are called
            // logger, and only the first one's pointer passes.
            IService *expected
                = step.expectedService < 0 ? nullptr : services[step.expectedService].get();
            EXPECT_EQ(registry.getService(step.lookupName), expected);
            break;
        }
        }
    }
}

const QString logger = QStringLiteral("logger");

// In RemovalGoesByName, service 0 is registered and service 1, never registered but also named
// logger, is unregistered. That returns true and takes out service 0's entry, so the lookup finds
// null and unregistering service 0 then returns false. Fields that a step's operation does not use
// are filled with false, -1 or an empty name.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryScenario,
    ::testing::Values(Scenario { "EmptyRegistry",
                                 { logger },
                                 { { Step::Lookup, 0, logger, false, -1 },
                                   { Step::Unregister, 0, {}, false, -1 } } },
                      Scenario { "TakenNameKeepsFirst",
                                 { logger, logger },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Register, 1, {}, false, -1 },
                                   { Step::Lookup, 0, logger, false, 0 } } },
                      Scenario { "SameServiceTwice",
                                 { logger },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Register, 0, {}, false, -1 } } },
                      Scenario { "NamesAreCaseSensitive",
                                 { logger },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Lookup, 0, QStringLiteral("Logger"), false, -1 },
                                   { Step::Lookup, 0, logger, false, 0 } } },
                      Scenario { "EmptyNameIsAName",
                                 { QString() },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Lookup, 0, QString(), false, 0 } } },
                      Scenario { "RemovalGoesByName",
                                 { logger, logger },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Unregister, 1, {}, true, -1 },
                                   { Step::Lookup, 0, logger, false, -1 },
                                   { Step::Unregister, 0, {}, false, -1 } } },
                      Scenario { "RegisterAgainAfterRemoval",
                                 { logger },
                                 { { Step::Register, 0, {}, true, -1 },
                                   { Step::Unregister, 0, {}, true, -1 },
                                   { Step::Register, 0, {}, true, -1 },
                                   { Step::Lookup, 0, logger, false, 0 } } },
                      Scenario { "NullIsRefused",
                                 { logger },
                                 { { Step::Register, -1, {}, false, -1 },
                                   { Step::Unregister, -1, {}, false, -1 },
                                   { Step::Register, 0, {}, true, -1 },
                                   { Step::Unregister, -1, {}, false, -1 },
                                   { Step::Lookup, 0, logger, false, 0 } } }),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.title); });

TEST(ServiceRegistration, DestroyingTheRegistryLeavesServicesIntact)
{
    NamedService service(logger);
    {
        auto *registry = new ServiceRegistration;
        ASSERT_TRUE(registry->registerService(&service));
        // Deleting through the interface pointer relies on a virtual destructor in
        // IServiceRegistration.
        delete static_cast<IServiceRegistration *>(registry);
    }
    // The service lives on the stack, so a registry that deleted what it held would already have
    // broken it here.
    EXPECT_EQ(service.serviceName(), logger);
}

} // namespace
