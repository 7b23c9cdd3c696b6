#include "FoldedName.h"
#include "VersionPattern.h"

#include <QString>
#include <QVarLengthArray>

#include <gtest/gtest.h>

using Containers::exactHash;
using Containers::FoldedName;
using Containers::FoldedNameTraits;
using Containers::foldInto;

namespace {

// Two names are one name when their lower-case forms are equal; the folded key must hash and
// compare them alike (as the tables compare a stored key with one looked up) whether the fast
// ASCII route or Qt's lower-casing made the form, and every length around the four-unit words.
bool sameFolded(const FoldedName &a, const FoldedName &b)
{
    return FoldedNameTraits::isEqual(a.stored(), b) && FoldedNameTraits::isEqual(b.stored(), a);
}

TEST(FoldedName, NamesEqualWithoutCaseShareHashAndUnits)
{
    const struct
    {
        QString a;
        QString b;
        bool same;
    } cases[] = {
        { "", "", true },
        { "a", "A", true },
        { "abc", "ABC", true },
        { "abcd", "ABCD", true },
        { "abcde", "abcdE", true },
        { "Bundle.Name_9", "bundle.name_9", true },
        { "@[`{", "@[`{", true }, // the neighbours of A-Z and a-z stay as they are
        { "@", "`", false },
        { "[", "{", false },
        { "Stra\u00dfe", "STRA\u00dfE", true }, // beyond ASCII: lowerCase decides
        { "\u00c4rger", "\u00e4RGER", true },
        { "\u00c4rger", "Arger", false },
        { "abc", "abcd", false },
    };
    for (const auto &c : cases) {
        const FoldedName a(c.a);
        const FoldedName b(c.b);
        EXPECT_EQ(sameFolded(a, b), c.same) << qPrintable(c.a) << " / " << qPrintable(c.b);
        if (c.same)
            EXPECT_EQ(a.hash(), b.hash()) << qPrintable(c.a);
        // The folded key of a name hashes as its lower-case form does when compared exactly.
        EXPECT_EQ(a.hash(), exactHash(lowerCase(c.a))) << qPrintable(c.a);
        EXPECT_EQ(a.text(), lowerCase(c.a)) << qPrintable(c.a);
    }
}

// An index that folds names into a buffer of its own must meet the names other indexes key by
// FoldedName: the same hash, and the units of the lower-case form. One small buffer serves every
// case, as it serves every name of a start, so that it grows past its own room and shrinks again.
TEST(FoldedName, FoldIntoGivesTheLowerCaseFormAndTheSameHash)
{
    const QString texts[] = {
        "",
        "A",
        "abC",
        "ABCD",
        "Bundle.Name_9",
        "A.Rather.Long.Bundle.Name.Beyond.The.Buffer",
        "xY",
        "Stra\u00dfe",
        "\u00c4RGER.Plugin",
        "@[`{",
    };
    QVarLengthArray<ushort, 8> folded;
    for (const QString &text : texts) {
        const quint64 hash = foldInto(text, folded);
        EXPECT_EQ(hash, FoldedName(text).hash()) << qPrintable(text);
        const QString lower = lowerCase(text);
        EXPECT_EQ(QString(reinterpret_cast<const QChar *>(folded.constData()), folded.size()),
                  lower)
            << qPrintable(text);
    }
}

} // namespace
