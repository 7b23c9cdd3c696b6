#ifndef TYPEDSERVICES_H
#define TYPEDSERVICES_H

#include "KVXService.h"

#include <QString>

// Interfaces shared by the typed-service test bundles and the test, each header-only, as a bundle
// author writes them.

class TypedGreeter : public IService
{
public:
    KVX_SERVICE("typed.greeter")
    virtual QString greet(const QString &who) const = 0;
};

// Its name is taken, by the provider, with a service of another type.
class TypedCounter : public IService
{
public:
    KVX_SERVICE("typed.counter")
    virtual int count() const = 0;
};

// Registered by no bundle.
class TypedMissing : public IService
{
public:
    KVX_SERVICE("typed.missing")
};

// What the user bundle found when it started, for the test to read.
class TypedResult : public IService
{
public:
    KVX_SERVICE("typed.result")
    virtual QString greeting() const = 0;
    virtual bool counterRefused() const = 0;
    virtual bool missingRefused() const = 0;
};

#endif // TYPEDSERVICES_H
