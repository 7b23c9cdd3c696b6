#ifndef SERVICEREGISTRATION_H
#define SERVICEREGISTRATION_H

#include "IServiceRegistration.h"

#include <QMap>
#include <QString>

// Told of every registration and removal a registry makes or refuses, as it happens, by name:
// for whoever keeps track of who registered what. Its calls must not throw.
class RegistrationObserver
{
public:
    virtual ~RegistrationObserver() = default;
    // accepted: the name was free and now holds the service; false: it was taken.
    virtual void registered(const QString &name, bool accepted) = 0;
    // removed: an entry stood under the name and is gone; false: there was none.
    virtual void unregistered(const QString &name, bool removed) = 0;
};

// The registry of one framework: one service per exact name. It never owns, deletes or tells the
// services; destroying it releases only the map.
class ServiceRegistration : public IServiceRegistration
{
public:
    ServiceRegistration();
    ~ServiceRegistration() override;

    bool registerService(IService *service) override;
    bool unregisterService(IService *service) override;
    IService *getService(const QString &name) override;

    // The registered names in ascending order; for diagnostics.
    QStringList getServiceNames() const;

    // The observer told of what follows (not owned; null, the default, tells no one); returns
    // the one it replaces. Observing changes no outcome.
    RegistrationObserver *setObserver(RegistrationObserver *observer);

private:
    QMap<QString, IService *> services;
    RegistrationObserver *observer = nullptr;
};

#endif // SERVICEREGISTRATION_H
