// The manifest format's tables and rules: what the reader and kvx check both ask.

#include "ManifestFormat.h"
#include "Bundle.h"
#include "ManifestReader.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

using ManifestFormat::Finding;

// Digits means ASCII 0 to 9 and nothing else. Signs, blanks and dots fail, and so do characters
// that Unicode itself counts as digits.
TEST(ManifestFormat, IsDigits)
{
    // The empty text passes. The version form relies on this: an empty field between two dots is
    // legal, so "1..0.0" has four good fields.
    EXPECT_TRUE(ManifestFormat::isDigits(QString()));
    EXPECT_TRUE(ManifestFormat::isDigits(QStringLiteral("0123456789")));
    EXPECT_FALSE(ManifestFormat::isDigits(QStringLiteral("-1")));
    EXPECT_FALSE(ManifestFormat::isDigits(QStringLiteral("1 ")));
    EXPECT_FALSE(ManifestFormat::isDigits(QStringLiteral("1.2")));
    // QChar::isDigit accepts this character, so a check built on it would fail here.
    EXPECT_FALSE(ManifestFormat::isDigits(QString::fromUtf8("\xd9\xa1"))); // Arabic-Indic one
    EXPECT_FALSE(
        ManifestFormat::isDigits(QString::fromUtf8("\xc2\xb9"))); // superscript one, in Latin-1
}

// The version form read literally: split at the dots, four fields, each digits, empty or "~".
// Every short text over the characters that matter must get the same answer.
TEST(ManifestFormat, VersionFormOfEveryShortText)
{
    // Two digits, the separator, the wildcard, a plain letter and a digit beyond ASCII: one or two
    // characters for each way a field can be right or wrong.
    const QChar alphabet[] = { QLatin1Char('0'), QLatin1Char('7'), QLatin1Char('.'),
                               QLatin1Char('~'), QLatin1Char('a'), QChar(0x0661) };
    const int letters = int(sizeof(alphabet) / sizeof(alphabet[0]));
    // Seven characters are the least that hold four fields of one character each, as in "0.7.~.0".
    // The shortest legal text has three, "...", whose four fields are all empty.
    for (int length = 0; length <= 7; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= letters;
        // Each code is read as a number in base 6, lowest digit first, so every text of this
        // length comes up once. With length 2, code 8 gives 8 % 6 = 2, a dot, then 1, a "7": the
        // text ".7".
        for (int code = 0; code < combinations; ++code) {
            QString text;
            for (int i = 0, rest = code; i < length; ++i, rest /= letters)
                text.append(alphabet[rest % letters]);
            // split keeps empty parts. The empty text therefore gives one field and fails the
            // count, while "..." gives four.
            const QStringList fields = text.split(QLatin1Char('.'));
            bool expected = fields.size() == 4;
            for (const QString &field : fields)
                expected
                    = expected && (ManifestFormat::isDigits(field) || field == QLatin1String("~"));
            // ASSERT rather than EXPECT: the loops build over 300,000 texts, and one wrong rule
            // would otherwise report a flood of failures.
            ASSERT_EQ(ManifestFormat::isVersionForm(text), expected) << qPrintable(text);
        }
    }
}

// Case is ignored but blanks are not trimmed. The two conversions differ on an unknown word:
// typeOf answers NoType, which makes a manifest invalid, while kindOf falls back to Required, so a
// misspelt kind never makes a dependency optional.
TEST(ManifestFormat, KeywordConversions)
{
    EXPECT_EQ(ManifestFormat::typeOf(QStringLiteral("onlyLoad")), OnlyLoad);
    EXPECT_EQ(ManifestFormat::typeOf(QStringLiteral("ONLYLOAD")), OnlyLoad);
    EXPECT_EQ(ManifestFormat::typeOf(QStringLiteral("iNiTiAlIzE")), Initialize);
    EXPECT_EQ(ManifestFormat::typeOf(QStringLiteral(" initialize")), NoType);
    EXPECT_EQ(ManifestFormat::typeOf(QString()), NoType);
    EXPECT_EQ(ManifestFormat::kindOf(QStringLiteral("OPTIONAL")), Optional);
    EXPECT_EQ(ManifestFormat::kindOf(QStringLiteral("Required")), Required);
    EXPECT_EQ(ManifestFormat::kindOf(QStringLiteral("optional ")), Required);
    EXPECT_EQ(ManifestFormat::kindOf(QString()), Required);
}

TEST(ManifestFormat, WordsReadBackAsWhatTheyName)
{
    for (BundleType type : { OnlyLoad, Initialize })
        EXPECT_EQ(ManifestFormat::typeOf(ManifestFormat::typeWord(type)), type);
    // NoType has no word of its own, so it is left out of the round trip above.
    EXPECT_TRUE(QString(ManifestFormat::typeWord(NoType)).isEmpty());
    for (DependencyKind kind : { Required, Optional }) {
        const QString word = ManifestFormat::kindWord(kind);
        EXPECT_EQ(ManifestFormat::kindOf(word), kind);
        // kindOf cannot tell a written "Required" from its fallback. isKindWord can, and it
        // ignores case in the same way.
        EXPECT_TRUE(ManifestFormat::isKindWord(word.toUpper()));
    }
    EXPECT_FALSE(ManifestFormat::isKindWord(QStringLiteral("Requird")));

    // The raw-bytes forms, which the scanner uses, answer as the text forms do.
    const char *texts[] = { "onlyLoad", "ONLYLOAD", "initialize", "iNiTiAlIzE", " initialize",
                            "",         "optional", "OPTIONAL",   "Required",   "optional " };
    // The list mixes good words, other cases, stray blanks and the empty text, so that both forms
    // are compared on their fallbacks too.
    for (const char *text : texts) {
        const int size = int(std::strlen(text));
        const QString string = QString::fromLatin1(text);
        EXPECT_EQ(ManifestFormat::typeOf(text, size, false), ManifestFormat::typeOf(string))
            << text;
        EXPECT_EQ(ManifestFormat::kindOf(text, size, false), ManifestFormat::kindOf(string))
            << text;
        // An escape stands for a character no word holds.
        EXPECT_EQ(ManifestFormat::typeOf(text, size, true), NoType) << text;
        // With the escape flag set even "optional" reads as Required, the same fallback as for an
        // unknown word.
        EXPECT_EQ(ManifestFormat::kindOf(text, size, true), Required) << text;
    }
}

// The same key text can be known in one place and unknown in the other, so each key is looked up
// both as a manifest key and as a dependency key, by text and by raw bytes.
TEST(ManifestFormat, KeysAreFoundByTheirExactText)
{
    using namespace ManifestFormat;
    for (Key key : { NameKey, VersionKey, TypeKey, LibrariesKey, DependenciesKey, KindKey }) {
        const QString text = keyText(key);
        const QByteArray bytes = text.toLatin1();
        // KindKey belongs to dependencies alone. Name and version are keys in both places, the
        // other three only in the manifest itself.
        const Key inManifest = key == KindKey ? NoKey : key;
        const Key inDependency
            = key == NameKey || key == VersionKey || key == KindKey ? key : NoKey;
        EXPECT_EQ(manifestKeyOf(text), inManifest) << qPrintable(text);
        EXPECT_EQ(manifestKeyOf(bytes.constData(), bytes.size()), inManifest) << qPrintable(text);
        EXPECT_EQ(dependencyKeyOf(text), inDependency) << qPrintable(text);
        EXPECT_EQ(dependencyKeyOf(bytes.constData(), bytes.size()), inDependency)
            << qPrintable(text);
        // Case and a byte more or less make another key.
        EXPECT_EQ(manifestKeyOf(text.toLower()), text == text.toLower() ? inManifest : NoKey);
        // The buffer still holds the whole key behind the shortened size, so this fails if the
        // lookup reads up to the terminating null instead of heeding the size.
        EXPECT_EQ(manifestKeyOf(bytes.constData(), bytes.size() - 1), NoKey) << qPrintable(text);
        EXPECT_EQ(dependencyKeyOf(text + QLatin1Char(' ')), NoKey) << qPrintable(text);
    }
    // All six keys but KindKey.
    EXPECT_EQ(manifestKeys().size(), 5);
    EXPECT_EQ(dependencyKeys(), (QStringList { "Bundle Name", "Bundle Version", "type" }));
}

// One finding in a line: what, whose value, which entry, and the details that are set.
QString describe(const Finding &found)
{
    // Indexed by the finding's what, so the order must follow that enum. A value added or moved
    // there needs the same change here.
    static const char *const whats[]
        = { "Missing",        "NotString",           "NotArray",
            "Empty",          "NoLibrary",           "UnknownType",
            "TooLong",        "FieldCount",          "BadField",
            "EntryNotString", "DependencyNotObject", "DependencyUnnamed",
            "UnknownKind" };
    QString text
        = QLatin1String(whats[found.what]) + QLatin1Char(' ') + ManifestFormat::keyText(found.key);
    // A negative entry means that the finding concerns the key as a whole; 0 is the first element
    // of the array.
    if (found.entry >= 0)
        text += QStringLiteral("#%1").arg(found.entry);
    // Rule 0 marks a remark, which does not make the manifest invalid. Broken rules carry the
    // numbers 1, 2, 4, 8, 16 and 32.
    text
        += found.rule != 0 ? QStringLiteral(" rule %1").arg(found.rule) : QStringLiteral(" remark");
    // The number is Qt's QJsonValue::Type: 0 null, 2 number, 3 string, 4 array, 5 object.
    // Undefined means that the finding sets no shape.
    if (found.shape != QJsonValue::Undefined)
        text += QStringLiteral(" shape %1").arg(int(found.shape));
    // Longer values are left out to keep the expected lines readable. A name of 256 characters
    // shows only as its size against the limit.
    if (!found.value.isEmpty() && found.value.size() <= 20)
        text += QStringLiteral(" \"%1\"").arg(found.value);
    if (found.limit > 0)
        text += QStringLiteral(" %1>%2").arg(found.size).arg(found.limit);
    if (found.count > 0)
        text += QStringLiteral(" fields %1").arg(found.count);
    if (!found.part.isEmpty())
        text += QStringLiteral(" part \"%1\"").arg(found.part);
    return text;
}

// One manifest and the describe() lines expected for it, in order. An empty list means that
// nothing at all may be found.
struct FindingsCase
{
    const char *what;
    QByteArray json;
    QStringList findings;
};

// Every required key but the libraries, so a case built on it must add LoadDLL to be valid.
const QByteArray base
    = R"("Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad")";

QByteArray object(const QByteArray &members)
{
    return '{' + members + '}';
}

// Only for adding keys. A case that changes a key of base spells out all members with object(),
// since the key would otherwise stand twice in the JSON.
QByteArray withBase(const QByteArray &more)
{
    return object(base + ", " + more);
}

const QByteArray oneLibrary = R"("LoadDLL": ["a.so"])";

// Every rule a manifest breaks is named, each with what a reader of it needs, in the order of
// the validity test; remarks on what is read otherwise than written stand among them.
TEST(ManifestFormat, InspectNamesEveryBrokenRuleWithItsDetails)
{
    // One character over the limit of 255 for names and versions.
    const QString longName(256, QLatin1Char('n'));
    // In "dependencies of every fault" the array has five elements. Element 3 yields no line
    // because "OPTIONAL" is a known kind in any case, and element 1 is reported for its missing
    // name only, though its version "1" has a single field. Excess length breaks rule 32 even
    // inside a dependency; the other dependency faults are remarks.
    const FindingsCase cases[] = {
        { "valid", withBase(oneLibrary), {} },
        { "empty object",
          "{}",
          { "Missing LoadDLL rule 1", "Missing BundleType rule 2", "Missing Bundle Name rule 4",
            "Missing Bundle Version rule 8" } },
        { "libraries not an array",
          withBase(R"("LoadDLL": "a.so")"),
          { "NotArray LoadDLL rule 1 shape 3" } },
        { "no library", withBase(R"("LoadDLL": [])"), { "NoLibrary LoadDLL rule 1 shape 4" } },
        { "entries of every kind",
          withBase(R"("LoadDLL": [1, "a.so", ")" + QByteArray(4097, 'l') + R"(", null])"),
          { "EntryNotString LoadDLL#0 remark shape 2", "TooLong LoadDLL#2 rule 32 4097>4096",
            "EntryNotString LoadDLL#3 remark shape 0" } },
        { "type a number",
          object(R"("Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": 2, )"
                 + oneLibrary),
          { "NotString BundleType rule 2 shape 2" } },
        { "unknown type",
          object(R"("Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "load", )"
                 + oneLibrary),
          { "UnknownType BundleType rule 2 \"load\"" } },
        { "blank type",
          object(R"("Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "", )"
                 + oneLibrary),
          { "UnknownType BundleType rule 2" } },
        { "name a number and version a number",
          object(R"("Bundle Name": 1, "Bundle Version": 1.5, "BundleType": "onlyLoad", )"
                 + oneLibrary),
          { "NotString Bundle Name rule 4 shape 2", "NotString Bundle Version rule 8 shape 2" } },
        { "empty texts",
          object(R"("Bundle Name": "", "Bundle Version": "", "BundleType": "onlyLoad", )"
                 + oneLibrary),
          { "Empty Bundle Name rule 4", "Empty Bundle Version rule 8" } },
        { "three fields",
          object(R"("Bundle Name": "A", "Bundle Version": "1.0.0", "BundleType": "onlyLoad", )"
                 + oneLibrary),
          { "FieldCount Bundle Version rule 16 \"1.0.0\" fields 3" } },
        { "a letter field",
          object(R"("Bundle Name": "A", "Bundle Version": "1.0.x.~~", "BundleType": "onlyLoad", )"
                 + oneLibrary),
          { "BadField Bundle Version rule 16 \"1.0.x.~~\" fields 4 part \"x\"" } },
        // Its length is the fault; its form is not looked at.
        { "version and name too long",
          object(R"("Bundle Name": ")" + longName.toLatin1() + R"(", "Bundle Version": ")"
                 + QByteArray(256, '1') + R"(", "BundleType": "onlyLoad", )" + oneLibrary),
          { "TooLong Bundle Name rule 32 256>255", "TooLong Bundle Version rule 32 256>255" } },
        { "dependencies not an array",
          withBase(oneLibrary + R"(, "Dependencise": {})"),
          { "NotArray Dependencise remark shape 5" } },
        { "dependencies of every fault",
          withBase(oneLibrary + R"(, "Dependencise": [7, {"Bundle Version": "1"},
                   {"Bundle Name": ")"
                   + longName.toLatin1() + R"(", "Bundle Version": ")" + QByteArray(256, '1')
                   + R"(", "type": "Requird"},
                   {"Bundle Name": "B", "type": "OPTIONAL"}, {"Bundle Name": "C", "type": 1}])"),
          { "DependencyNotObject Dependencise#0 remark shape 2",
            "DependencyUnnamed Bundle Name#1 remark", "TooLong Bundle Name#2 rule 32 256>255",
            "TooLong Bundle Version#2 rule 32 256>255", "UnknownKind type#2 remark \"Requird\"",
            "UnknownKind type#4 remark" } },
    };
    for (const FindingsCase &c : cases) {
        const QJsonObject manifest = QJsonDocument::fromJson(c.json).object();
        // JSON that does not parse also gives an empty object. Without this check a typing error
        // in a case would be tested as if the manifest were "{}".
        ASSERT_FALSE(manifest.isEmpty() && c.json != "{}") << c.what;
        const QVector<Finding> found = ManifestFormat::inspect(manifest);
        QStringList described;
        for (const Finding &finding : found)
            described << describe(finding);
        // Joined into one text, the lists are compared in order and in number at once, and a
        // failure prints both in full.
        EXPECT_EQ(described.join(QLatin1Char('\n')).toStdString(),
                  c.findings.join(QLatin1Char('\n')).toStdString())
            << c.what;

        // The findings give the reader's verdict on the same object.
        Bundle bundle;
        // The bundle is new for each case because readObject appends to its lists; libraries left
        // from an earlier case could hide a missing LoadDLL.
        ManifestReader::readObject(bundle, manifest);
        // Remarks must not count here: the case with "Dependencise" as an object has a finding,
        // yet its bundle is valid.
        EXPECT_EQ(ManifestFormat::breaksRules(found), !bundle.validate()) << c.what;
    }
}

} // namespace
