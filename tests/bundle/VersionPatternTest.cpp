#include "VersionPattern.h"
#include "Bundle.h"
#include "BundleFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct MajorCase
{
    const char *text;
    qint32 major;
};

const MajorCase majorCases[] = {
    { "3.1.0.0", 3 },      { "12", 12 }, { "02.5", 2 },     { "~.1.0.0", 0 },
    { ".5.0.0", 0 },       { "", 0 },    { "1a.0.0.0", 0 }, { "2147483647.0", 2147483647 },
    { "2147483648.0", 0 }, // outside the 32-bit range
};

TEST(MajorNumber, FirstFieldAsNumber)
{
    for (const MajorCase &row : majorCases)
        EXPECT_EQ(majorNumber(QString::fromUtf8(row.text)), row.major) << row.text;
}

// majorNumber reads plain digits itself and leaves the rest to toInt: on texts built from digit
// runs of every length (around the 32-bit limit too), signs, blanks, "~", letters and digits
// beyond ASCII it must give what the first field's toInt gives.
TEST(MajorNumber, SameAsToIntOfTheFirstField)
{
    const char *const pieces[] = {
        "0", "7", "02", "123456789", "1234567890", "2147483647", "2147483648", "99999999999",  "+",
        "-", " ", "~",  "",          ".",          "x",          "\xD9\xA3",   "\xEF\xBC\x93", "\t"
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> piece(0, int(sizeof pieces / sizeof *pieces) - 1);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
            text += QString::fromUtf8(pieces[piece(random)]);
        bool ok = false;
        const qint32 literal = text.split(QLatin1Char('.')).first().toInt(&ok, 10);
        ASSERT_EQ(majorNumber(text), ok ? literal : 0) << qPrintable(text);
    }
}

// One table for every matching rule: the any-version pattern, first-field-only comparison, and
// the name test of matchesDependency (a null dependency name means "same as the bundle's").
struct MatchCase
{
    const char *pattern;
    const char *version;
    bool matches;
};

const MatchCase matchCases[] = {
    { "~.~.~.~", "0.0.0.0", true },  { "~.~.~.~", "~.~.~.~", true },
    { "~.~.~.~", "", true },         { "~.~.~.~", "7.1.2.3", true },
    { "1.~.~.~", "1.0.0.0", true },  { "1.~.~.~", "1.9.9.9", true },
    { "1.~.~.~", "2.0.0.0", false }, { "1.~.~.~", "10.0.0.0", false },
    { "1.2.3.4", "1.0.0.0", true },  { "1.2.3.4", "1.9.0.7", true },
    { "~.~.~", "0.3.0.0", true }, // not the any-version pattern: its first field counts as 0
    { "~.~.~", "1.0.0.0", false },   { "~.~.~.~.~", "1.0.0.0", false },
    { "2", "2.0.0.0", true },        { "02.x.y", "2.5.0.0", true },
    { "~.1.0.0", "0.4.0.0", true },  { "~.1.0.0", "~.3.0.0", true },
    { "~.1.0.0", ".1.0.0", true },   { "~.1.0.0", "1.0.0.0", false },
    { "", "0.0.0.0", true },         { "", "~.2.0.0", true },
    { "", "1.0.0.0", false },
};

TEST(MatchVersion, Table)
{
    for (const MatchCase &row : matchCases) {
        EXPECT_EQ(matchVersion(QString::fromUtf8(row.pattern), QString::fromUtf8(row.version)),
                  row.matches)
            << "pattern '" << row.pattern << "' version '" << row.version << "'";
    }
}

struct NameCase
{
    const char *bundleName;
    const char *dependencyName;
    const char *pattern;
    bool matches;
};

const NameCase nameCases[] = {
    { "Core", "core", "1", true },
    { "Core", "CORE", "~.~.~.~", true },
    { "Core2", "Core", "1", false },
    { "Core", "Core2", "1", false },
    { "\xC3\x84pfel", "\xC3\xA4PFEL", "1", true }, // case folding beyond ASCII
    { "Core", "core", "2", false }, // name matches, version does not
    { " Core", "Core", "1", false }, // no trimming
};

TEST(MatchesDependency, NameWithoutRegardToCaseThenVersion)
{
    TestFolder folder;
    for (const NameCase &row : nameCases) {
        const QStringList paths = writeManifests(
            folder, { { QString::fromUtf8(row.bundleName), QStringLiteral("1.4.0.0"), {} } },
            QString::number(&row - nameCases));
        LoadedBundles loaded(paths);
        ASSERT_EQ(loaded.list.first()->getState(), Parsed);
        DependencySpec dependency;
        dependency.name = QString::fromUtf8(row.dependencyName);
        dependency.version = QString::fromUtf8(row.pattern);
        EXPECT_EQ(matchesDependency(loaded.list.first(), dependency), row.matches)
            << row.bundleName << " / " << row.dependencyName << " " << row.pattern;
    }
    EXPECT_FALSE(matchesDependency(nullptr, DependencySpec()));
}

} // namespace
