// A host that knows the framework only through include/ and the shared library's path.

#include "IKVXFacade.h"

#include <QLibrary>
#include <QStringList>

#include <cstdio>

namespace {

// Counts failed checks; main turns a nonzero count into the exit status.
int failures = 0;

// Returns after a failure instead of stopping, so one run can report several. A caller that cannot
// go on must leave by itself, as main does when the entry point is null.
void check(bool condition, const char *what)
{
    if (!condition) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what);
    }
}

class Echo : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("echo"); }
};

// Registers its service in initialize, not in start, so that a Consumer looking it up in start
// finds it whichever of the two was added first.
class Publisher : public IBundleActivator
{
public:
    explicit Publisher(QStringList *log)
        : log(log)
    {
    }
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        log->append(QStringLiteral("P initialize"));
        this->registry = registry;
        this->sharedObjects = sharedObjects;
        // The address of a member is handed over, and getService is expected to return that same
        // address, so this object must outlive any use of the service.
        registered = registry->registerService(&echo);
    }
    void start() override { log->append(QStringLiteral("P start")); }

    QStringList *log;
    Echo echo;
    IServiceRegistration *registry = nullptr;
    SharedObjectMap *sharedObjects = nullptr;
    bool registered = false;
};

class Consumer : public IBundleActivator
{
public:
    explicit Consumer(QStringList *log)
        : log(log)
    {
    }
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        log->append(QStringLiteral("C initialize"));
        this->registry = registry;
        this->sharedObjects = sharedObjects;
    }
    void start() override
    {
        log->append(QStringLiteral("C start"));
        // The result stays null when no activator of this framework registered "echo"; the check
        // on the second framework relies on that.
        found = registry->getService(QStringLiteral("echo"));
    }

    QStringList *log;
    IServiceRegistration *registry = nullptr;
    SharedObjectMap *sharedObjects = nullptr;
    IService *found = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KVX64-LIBRARY\n", argv[0]);
        return 2;
    }
    QLibrary library(QString::fromLocal8Bit(argv[1]));
    if (!library.load()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], qPrintable(library.errorString()));
        return 1;
    }
    using Entry = IKVXFacade *(*)();
    // The cast is unchecked: Entry must match the real signature and calling convention of
    // getKVXFacade.
    auto entry = reinterpret_cast<Entry>(library.resolve("getKVXFacade"));
    check(entry != nullptr, "getKVXFacade is exported");
    if (!entry)
        return 1;

    // A host keeps its frameworks for the life of the process, since the interface cannot delete
    // them; static storage keeps them reachable, as a real host's would be, for the leak checker.
    static IKVXFacade *first = entry();
    static IKVXFacade *second = entry();
    check(first && second && first != second, "every call creates a new framework");

    // Both activators write to one log, which makes the order of calls between them visible.
    QStringList log;
    Publisher publisher(&log);
    Consumer consumer(&log);
    first->addActivator(&publisher);
    first->addActivator(&consumer);
    first->start();

    // Comparing the whole list also catches a repeated or extra call.
    check(log
              == QStringList({ QStringLiteral("P initialize"), QStringLiteral("C initialize"),
                               QStringLiteral("P start"), QStringLiteral("C start") }),
          "activators are initialised, then started, in the order added");
    check(publisher.registered, "the first activator registers its service");
    check(consumer.found == &publisher.echo, "the second activator finds that service");
    // Two null pointers would compare equal, so the pointer itself is tested first.
    check(publisher.registry && publisher.registry == consumer.registry,
          "both activators get the same registry");
    check(publisher.sharedObjects && publisher.sharedObjects == consumer.sharedObjects,
          "both activators get the same shared object map");

    // This framework gets a Consumer but no Publisher, so "echo" could only come from the first
    // one.
    QStringList otherLog;
    Consumer other(&otherLog);
    second->addActivator(&other);
    second->start();
    check(other.registry && other.registry != publisher.registry,
          "two frameworks have separate registries");
    check(other.found == nullptr, "a service of one framework is not found in the other");

    // The program reports as a single test: three failed checks still print "0 passed, 1 failed".
    std::printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
