#ifndef SHAREDOBJECTMAP_H
#define SHAREDOBJECTMAP_H

#include <QMap>
#include <QString>

// Base of the objects that bundles keep in the shared object map. The framework only ever
// deletes them, when it is destroyed itself.
class ISharedObject
{
public:
    virtual ~ISharedObject() = default;
};

// Handed to every activator: bundles keep objects in it under names of their choosing. The
// framework owns the values and deletes those left in the map when it is destroyed.
typedef QMap<QString, ISharedObject *> SharedObjectMap;

#endif // SHAREDOBJECTMAP_H
