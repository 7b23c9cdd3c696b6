#ifndef SERVICEREGISTRATION_H
#define SERVICEREGISTRATION_H

#include "IServiceRegistration.h"

#include <QMap>
#include <QString>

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

private:
    QMap<QString, IService *> services;
};

#endif // SERVICEREGISTRATION_H
