#ifndef FOREIGNCALLS_H
#define FOREIGNCALLS_H

#include "BundleModel.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <exception>

// What the framework runs of code that is not its own: a bundle library's static initialisers
// (when it is loaded), its "getbundle", and the initialize and start of activators, the bundles'
// and the host's.
enum class ForeignCall : quint8 { Load, GetBundle, Initialize, Start };

// One call into code of others: what is called, and whose code it is: a bundle, by its position,
// or one of the host's activators, by its place in the host's list.
struct CallSite
{
    ForeignCall call = ForeignCall::Load;
    qint32 position = -1; // the bundle's; -1 for a host activator
    qint32 hostActivator = -1; // -1 for a bundle's call
    qint32 library = 0; // for Load: the entry's place in the bundle's libraries
};

// A call that threw instead of returning.
struct CallFailure
{
    CallSite site;
    bool standard = false; // a std::exception, whose what() is in `what`
    QString what;
};

// What became of a registration or removal in the framework's registry.
enum class RegistryEvent : quint8 {
    Registered, // the name was free and took the service
    Refused, // the name was taken: registerService returned false
    Unregistered // the entry under the name was removed
};

// Told, on the start's thread, of each call into code of others just before it is made and once
// it has returned, of what activation records as it records it, and of each bundle's state
// whenever a pass of activation is done with it: what someone who must explain a start that a
// bundle brought down needs to know of it. Its own calls must not throw.
class ActivationObserver
{
public:
    virtual ~ActivationObserver() = default;
    virtual void calling(const CallSite &site) = 0;
    virtual void returned(const CallSite &site) = 0;
    // A library that did not load: the loader's words, or why it was refused.
    virtual void notLoaded(const CallSite &site, const QString &error) = 0;
    virtual void threw(const CallFailure &failure) = 0;
    // A registration or removal in the framework's registry while the site's code ran (null:
    // outside any call).
    virtual void registration(const QString &name, RegistryEvent event, const CallSite *site) = 0;
    // activator: the bundle has an activator (an Initialized one without is never started).
    virtual void settled(qint32 position, BundleState state, bool activator) = 0;
};

// The calls of one start into code of others. Whatever such code throws stays here, recorded,
// instead of ending the start and the host with it: a bundle is not ours to trust. Loading is only
// told to the observer, never guarded: an exception out of a library's initialisers has already
// passed through the system's loader, which cannot be resumed after it.
class ForeignCalls
{
public:
    explicit ForeignCalls(ActivationObserver *observer = nullptr)
        : observer(observer)
    {
    }

    // Makes the call; false, with the failure recorded, when it threw.
    template<typename Call> bool make(const CallSite &site, Call &&call)
    {
        if (observer)
            observer->calling(site);
        current = &site;
        bool returned = false;
        try {
            call();
            returned = true;
        } catch (const std::exception &exception) {
            fail(site, true, exception.what());
        } catch (...) {
            fail(site, false, nullptr);
        }
        current = nullptr;
        if (returned && observer)
            observer->returned(site);
        return returned;
    }

    // Tells the observer of a load about to be made by the caller.
    void loading(const CallSite &site)
    {
        if (observer)
            observer->calling(site);
    }
    void loaded(const CallSite &site)
    {
        if (observer)
            observer->returned(site);
    }
    void notLoaded(const CallSite &site, const QString &error)
    {
        if (observer)
            observer->notLoaded(site, error);
    }
    void registration(const QString &name, RegistryEvent event) const
    {
        if (observer)
            observer->registration(name, event, current);
    }
    void settled(qint32 position, BundleState state, bool activator)
    {
        if (observer)
            observer->settled(position, state, activator);
    }

    // The call being made, or null between calls: whose code is running.
    const CallSite *running() const { return current; }

    const QVector<CallFailure> &failures() const { return failed; }
    QVector<CallFailure> takeFailures() { return std::move(failed); }

private:
    void fail(const CallSite &site, bool standard, const char *what);

    ActivationObserver *observer;
    const CallSite *current = nullptr;
    QVector<CallFailure> failed;
};

#endif // FOREIGNCALLS_H
