#ifndef NAMETABLE_H
#define NAMETABLE_H

#include "FoldedName.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The names some texts need, lower-cased, each with what the texts list for it. Most names asked
// about are not among them, so a name is first tested by the hash of its folded key, the one the
// framework's tables use, made without building its lower-case text.
class NameTable
{
public:
    bool isEmpty() const { return lists.isEmpty(); }

    void want(const QString &name)
    {
        const Containers::FoldedName key(name);
        lists.insert(key.text(), QStringList());
        hashes.insert(key.hash());
    }

    // The list of the name, or null when no text needs it.
    QStringList *find(const QString &name)
    {
        const Containers::FoldedName key(name);
        if (!hashes.contains(key.hash()))
            return nullptr;
        const auto it = lists.find(key.text());
        return it == lists.end() ? nullptr : &it.value();
    }

    QStringList value(const QString &name) const
    {
        return lists.value(Containers::FoldedName(name).text());
    }

private:
    QHash<QString, QStringList> lists;
    QSet<quint64> hashes;
};

#endif // NAMETABLE_H
