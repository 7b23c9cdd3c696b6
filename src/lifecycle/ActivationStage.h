#ifndef ACTIVATIONSTAGE_H
#define ACTIVATIONSTAGE_H

#include "ForeignCalls.h"
#include "IBundleActivator.h"
#include "IServiceRegistration.h"
#include "SharedObjectMap.h"
#include "StartFacts.h"

#include <QList>

class Bundle;

namespace StartStage {
// Loads the libraries of the ordered bundles and calls their activators and the host's; returns
// the bundles whose library did not load, the calls that threw and, for the framework's own
// registry, who registered what. What a bundle's or the host's code throws never leaves: the
// call is recorded and the start goes on. A host activator whose initialize threw is not
// started.
Activation activate(const QList<Bundle *> &order, const QList<IBundleActivator *> &hostActivators,
                    IServiceRegistration *registry, SharedObjectMap *sharedMap,
                    ActivationObserver *observer = nullptr);
} // namespace StartStage

#endif // ACTIVATIONSTAGE_H
