#ifndef SELECTIONACCEPTANCE_H
#define SELECTIONACCEPTANCE_H

// Whether a candidate group of a version selection is accepted. Only VersionSelector.cpp
// includes this.

#include "Bundle.h"
#include "SelectionIndexes.h"
#include "StartFacts.h"

#include <vector>

namespace VersionSelection {

// Whether a candidate group is accepted, over ids, with the marks and the caches that the groups of
// one selection share.
class Acceptance
{
public:
    // positions: each id's bundle's position, for the facts.
    Acceptance(const BundleIndex &index, WorkingSelection &working,
               const std::vector<qint32> &positions)
        : index(index)
        , positions(positions)
        , working(working)
        , memberMark(size_t(index.size()), 0)
        , replacedMark(size_t(index.size()), 0)
        , majors(size_t(index.size()), 0)
        , majorKnown(size_t(index.size()), 0)
        , usersBegin(size_t(index.size()), -1)
        , usersEnd(size_t(index.size()), -1)
    {
    }

    // Facts, when given, say for every member why the group was refused or that it was chosen,
    // and for every bundle it replaced which member replaced it.
    bool tryAccept(const int *group, int size, StartFacts *facts)
    {
        const int attempt = ++attempts;
        for (int i = 0; i < size; ++i)
            memberMark[size_t(group[i])] = attempt;
        for (int i = 0; i < size; ++i) {
            const QList<Bundle *> users = index.bundle(group[i])->getUsedBy();
            for (Bundle *user : users) {
                const int id = index.find(user);
                if (id < 0 || (!working.contains(id) && memberMark[size_t(id)] != attempt)) {
                    if (facts)
                        recordRefusal(group, size, SelectionFact::RefusedForUser,
                                      index.bundle(group[i]), user, *facts);
                    return false;
                }
            }
        }

        replaced.clear();
        replacers.clear();
        int distinctReplaced = 0;
        for (int i = 0; i < size; ++i) {
            const int member = group[i];
            const int other = working.firstOther(member);
            if (other < 0 || majorOf(member) <= majorOf(other))
                continue;
            replaced.push_back(other);
            replacers.push_back(member);
            if (replacedMark[size_t(other)] != attempt) {
                replacedMark[size_t(other)] = attempt;
                ++distinctReplaced;
            }
        }

        // A bundle with more distinct users than there are replaced bundles cannot have them all
        // replaced; testing that first keeps a refused replacement from walking long user lists.
        for (int old : replaced) {
            prepareUsers(old);
            if (usersEnd[size_t(old)] - usersBegin[size_t(old)] > distinctReplaced) {
                if (facts)
                    recordReplacementRefusal(group, size, attempt, *facts);
                return false;
            }
        }
        for (int old : replaced) {
            for (int u = usersBegin[size_t(old)]; u < usersEnd[size_t(old)]; ++u) {
                const int user = users[size_t(u)];
                if (user < 0 || replacedMark[size_t(user)] != attempt) {
                    if (facts)
                        recordReplacementRefusal(group, size, attempt, *facts);
                    return false;
                }
            }
        }

        for (int old : replaced)
            working.removeFirst(old);
        for (int i = 0; i < size; ++i)
            working.append(group[i]);
        if (facts) {
            for (int i = 0; i < size; ++i) {
                if (BundleFacts *fact = facts->atPosition(positions[size_t(group[i])]))
                    fact->selection = SelectionFact::InGroup;
            }
            // The last member to replace a bundle is the one named.
            for (size_t r = 0; r < replaced.size(); ++r) {
                if (working.contains(replaced[r]))
                    continue;
                if (BundleFacts *fact = facts->atPosition(positions[size_t(replaced[r])])) {
                    fact->selection = SelectionFact::Replaced;
                    fact->cause = positions[size_t(replacers[r])];
                }
            }
        }
        return true;
    }

private:
    void recordRefusal(const int *group, int size, SelectionFact why, const Bundle *cause,
                       const Bundle *other, StartFacts &facts) const
    {
        for (int i = 0; i < size; ++i) {
            if (BundleFacts *fact = facts.atPosition(positions[size_t(group[i])])) {
                fact->selection = why;
                fact->cause = cause->getPosition();
                fact->other = other->getPosition();
                if (size == 1)
                    fact->flags |= SoleMember;
            }
        }
    }

    // The first replaced bundle, in member order, with a user that is not replaced too, and the
    // first such user in its list. Only a refused group pays for this walk.
    void recordReplacementRefusal(const int *group, int size, int attempt, StartFacts &facts) const
    {
        for (int old : replaced) {
            const Bundle *bundle = index.bundle(old);
            const QList<Bundle *> all = bundle->getUsedBy();
            for (const Bundle *user : all) {
                const int id = index.find(user);
                if (id < 0 || replacedMark[size_t(id)] != attempt) {
                    recordRefusal(group, size, SelectionFact::RefusedForReplaced, bundle, user,
                                  facts);
                    return;
                }
            }
        }
    }

    qint32 majorOf(int id)
    {
        if (!majorKnown[size_t(id)]) {
            majors[size_t(id)] = majorNumber(index.bundle(id)->getVersion());
            majorKnown[size_t(id)] = 1;
        }
        return majors[size_t(id)];
    }

    // The bundle's users without repeats, as ids (-1 for a user without one, which can never be
    // replaced), computed once.
    void prepareUsers(int id)
    {
        if (usersBegin[size_t(id)] >= 0)
            return;
        const int begin = int(users.size());
        const int stamp = ++userStamps;
        bool outside = false;
        const QList<Bundle *> all = index.bundle(id)->getUsedBy();
        for (Bundle *user : all) {
            const int userId = index.find(user);
            if (userId < 0) {
                outside = true;
                continue;
            }
            if (seenMark.empty())
                seenMark.assign(size_t(index.size()), 0);
            if (seenMark[size_t(userId)] == stamp)
                continue;
            seenMark[size_t(userId)] = stamp;
            users.push_back(userId);
        }
        if (outside)
            users.push_back(-1);
        usersBegin[size_t(id)] = begin;
        usersEnd[size_t(id)] = int(users.size());
    }

    const BundleIndex &index;
    const std::vector<qint32> &positions;
    WorkingSelection &working;
    int attempts = 0;
    int userStamps = 0;
    std::vector<int> memberMark;
    std::vector<int> replacedMark;
    std::vector<int> seenMark;
    std::vector<qint32> majors;
    std::vector<char> majorKnown;
    std::vector<int> usersBegin;
    std::vector<int> usersEnd;
    std::vector<int> users;
    std::vector<int> replaced;
    std::vector<int> replacers; // the member that replaces each of `replaced`
};

} // namespace VersionSelection

#endif // SELECTIONACCEPTANCE_H
