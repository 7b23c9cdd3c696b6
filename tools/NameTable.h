#ifndef NAMETABLE_H
#define NAMETABLE_H

#include "CaseFolding.h"
#include "FoldedName.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The names some texts need, lower-cased, each with what the texts list for it. Most names asked
// about are not among them, so a name is first tested by a hash of its lower-case form made
// without building that form; only ASCII names can be, the rest are always lower-cased.
class NameTable
{
public:
    bool isEmpty() const { return lists.isEmpty(); }

    void want(const QString &name)
    {
        const QString key = lowerCase(name);
        lists.insert(key, QStringList());
        quint64 hash = 0;
        if (asciiHash(key, &hash))
            hashes.insert(hash);
    }

    // The list of the name, or null when no text needs it.
    QStringList *find(const QString &name)
    {
        quint64 hash = 0;
        if (asciiHash(name, &hash) && !hashes.contains(hash))
            return nullptr;
        const auto it = lists.find(lowerCase(name));
        return it == lists.end() ? nullptr : &it.value();
    }

    QStringList value(const QString &name) const { return lists.value(lowerCase(name)); }

private:
    // The hash of the name's lower-case form, the one the framework's tables use; false for a
    // name beyond ASCII, whose lower-case form only Qt can make.
    static bool asciiHash(const QString &name, quint64 *hash)
    {
        if (!Containers::isAscii(name))
            return false;
        *hash = Containers::hashUnits(reinterpret_cast<const ushort *>(name.constData()),
                                      name.size(), true);
        return true;
    }

    QHash<QString, QStringList> lists;
    QSet<quint64> hashes;
};

#endif // NAMETABLE_H
