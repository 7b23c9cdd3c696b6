/*
 * Holds the fast manifest scanner to what Qt's JSON parser makes of the same bytes. The scanner
 * may decline a text, but whatever it does read must give the same fields, the same unknown keys
 * and the same emptiness. Both results are flattened to one line of text by describe, and compare
 * sets them side by side. The texts come from a table, from single bytes put at many places, and
 * from a seeded generator with mutations; they are then read again as plain and encrypted files.
 * The last test drives the scanner alone, on extreme nesting and on cut texts.
 */
#include "JsonScanner.h"
#include "Bundle.h"
#include "LiteralReading.h"
#include "ManifestCipher.h"
#include "ManifestFields.h"
#include "ManifestReader.h"
#include "TestFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// A text with its nullness, so that a null text and an empty one differ.
QString shown(const QString &text)
{
    // The quotes keep a text that itself reads <null> apart from a null one: it is shown as
    // '<null>'.
    return text.isNull() ? QStringLiteral("<null>") : QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The counts stand before the lists so that a shifted element shows: one library "a" and no
// dependency end in "1;'a';0".
QString describe(const QString &name, const QString &version, qint32 type,
                 const QStringList &libraries, const QVector<DependencySpec> &dependencies)
{
    QStringList parts { shown(name), shown(version), QString::number(type),
                        QString::number(libraries.size()) };
    for (const QString &library : libraries)
        parts << shown(library);
    parts << QString::number(dependencies.size());
    for (const DependencySpec &spec : dependencies)
        parts << QStringLiteral("[%1 %2 %3]")
                     .arg(shown(spec.name), shown(spec.version))
                     .arg(spec.kind);
    return parts.join(QLatin1Char(';'));
}

QString describe(const Bundle &bundle)
{
    // The state comes first, so comparing two bundles this way compares their verdicts as well as
    // their fields.
    return QString::number(bundle.getState()) + QLatin1Char(';')
        + describe(bundle.getName(), bundle.getVersion(), bundle.getType(), bundle.getLibraries(),
                   bundle.getDependencies());
}

QString describe(const ManifestFields &fields)
{
    // No state here, as fields alone carry no verdict; the line therefore matches that of
    // qtFields, not that of a whole bundle.
    return describe(fields.name, fields.version, fields.type, fields.libraries,
                    fields.dependencies);
}

QJsonObject qtObject(const QByteArray &utf8)
{
    // Where the parser fails or the top level is no object, object() gives an empty object. Broken
    // text, an array and "{}" thus look the same from here on.
    return utf8.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(utf8).object();
}

// The document route: what readObject makes of the parser's top-level object.
QString qtFields(const QByteArray &utf8)
{
    Bundle bundle;
    ManifestReader::readObject(bundle, qtObject(utf8));
    return describe(bundle.getName(), bundle.getVersion(), bundle.getType(), bundle.getLibraries(),
                    bundle.getDependencies());
}

// The expected outcome in the table's terms: Read stands for Members, Empty for NoMembers and
// Declined for NotHandled.
enum Expect { Read, Empty, Declined };

// Unknown keys as "element:key" texts, sorted without repeats: the document keeps one member per
// key and orders them by key, the scanner lists them as met.
QStringList keyTexts(const UnknownKeys &keys)
{
    QStringList texts;
    for (const UnknownKey &key : keys)
        texts << QString::number(key.dependency) + QLatin1Char(':') + key.key;
    texts.sort();
    texts.removeDuplicates();
    return texts;
}

// The scanner against the document route for one text; what the scanner made of it. The keys the
// reader does not take are the same by both routes, and the scanner's places point at them.
ManifestFields::Outcome compare(const QByteArray &json, const char *what)
{
    ManifestFields fields;
    fields.keepUnknownKeys = true;
    const ManifestFields::Outcome outcome = fields.read(json);
    // Declining is no failure here; the caller decides whether it was allowed. A declined reading
    // must leave no keys behind, though, since they would describe a text that was given up
    // halfway.
    if (outcome == ManifestFields::NotHandled) {
        EXPECT_TRUE(fields.unknownKeys.isEmpty()) << what << ": " << json.data();
        return outcome;
    }
    // An outcome without members has to coincide with an empty object from the parser, which
    // covers "{}" as well as text it refuses.
    EXPECT_EQ(outcome == ManifestFields::Members, !qtObject(json).isEmpty())
        << what << ": " << json.data();
    EXPECT_EQ(describe(fields).toStdString(), qtFields(json).toStdString())
        << what << ": " << json.data();
    EXPECT_EQ(keyTexts(fields.unknownKeys), keyTexts(unknownKeysOf(qtObject(json))))
        << what << ": " << json.data();
    for (const UnknownKey &key : qAsConst(fields.unknownKeys)) {
        EXPECT_GE(key.offset, 0) << what;
        // The expectation above reports but does not stop the test, so a negative offset must be
        // kept out of the pointer arithmetic below.
        if (key.offset < 0)
            continue;
        // The size shrinks by the offset so that the end stays the end of the text. Reading a
        // string from there must give the key itself, which proves that the offset points at the
        // start of its quoted form.
        JsonScanner atKey(json.constData() + key.offset, json.size() - key.offset);
        EXPECT_EQ(atKey.stringValue(), key.key) << what << ": " << json.data();
    }
    return outcome;
}

// The whole reading taken literally, validation included.
QString literalLoad(const QString &path)
{
    Bundle bundle;
    // The word returned on failure cannot equal a described bundle, which starts with a number, so
    // an unopened file fails the comparison instead of passing by chance.
    if (!readManifestLiterally(path, bundle))
        return QStringLiteral("unopened");
    // The state has to be set before describe, which prints it first.
    bundle.setState(bundle.validate() ? Parsed : Invalid);
    return describe(bundle);
}

// It ends with a line feed after the closing brace; the test of cut texts below counts on that one
// byte.
const QByteArray product = R"({
    "Bundle Name": "Hooli.Graphics.Component2380",
    "Bundle Version": "1.7.1.0",
    "BundleType": "onlyLoad",
    "Description": "Hooli.Graphics.Component2380, generated",
    "LoadDLL": [
        "../../../../lib/libkvxbench_plain_y.so",
        "../../../../lib/libkvxbench_plain_x.so"
    ],
    "Dependencise": [
        { "Bundle Name": "Core", "Bundle Version": "1.~.~.~", "type": "Required" },
        { "Bundle Name": "Log", "Bundle Version": "2.0.0.0", "type": "optional" }
    ]
}
)";

// The object around the arrays is a level of its own: maximumDepth - 1 arrays just reach the
// bound, and maximumDepth arrays go one past it.
QByteArray nested(int depth)
{
    return R"({"Bundle Name": "N", "x": )" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

struct Case
{
    const char *title;
    QByteArray json;
    Expect expect;
};

const Case cases[] = {
    { "a product manifest", product, Read },
    { "every blank between tokens",
      " \t\r\n{\r\n\t\"Bundle Name\"\t:\n\"a\" , \"LoadDLL\":[ ]\t}\n\r ", Read },
    { "simple escapes", R"({"Bundle Name": "q\"b\\s\/b\bf\fn\nr\rt\t", "LoadDLL": ["\\\\"]})",
      Read },
    { "empty texts are not null", R"({"Bundle Name": "", "Bundle Version": "", "LoadDLL": [""]})",
      Read },
    { "wrong types give null texts",
      R"({"Bundle Name": 5, "Bundle Version": true, "BundleType": ["onlyLoad"], "LoadDLL": "a"})",
      Read },
    { "mixed library elements", R"({"LoadDLL": ["a", 1, null, "", {}, [], true, false, -2.5]})",
      Read },
    { "mixed dependency elements",
      R"({"Dependencise": ["x", 1, {}, {"Bundle Name": 5}, [], {"type": "OPTIONAL"}, null]})",
      Read },
    { "dependency kinds", R"({"Dependencise": [{"type": "Optional"}, {"type": "optional "},
        {"type": "opt\/ional"}, {"type": 1}, {"type": "Required"}, {"type": ""}]})",
      Read },
    { "types in any case", R"({"BundleType": "INITIALIZE", "Dependencise": {}})", Read },
    { "a type with a blank", R"({"BundleType": "initialize "})", Read },
    { "a type with an escape", R"({"BundleType": "only\/Load"})", Read },
    { "keys near the read ones",
      R"({"bundle name": "a", "Bundle Name ": "b", "Bundle\/Name": "c", "Dependencies": [{}],
        "Bundle\tName": "d", "loaddll": ["x"]})",
      Read },
    { "repeated unread keys", R"({"x": 1, "x": "y", "Bundle Name": "a", "x": []})", Read },
    { "dependency keys near the read ones",
      R"({"Dependencise": [{"Bundle name": "a", "version": "1.~.~.~", "Type": "x"}, 5, {"x": 1}]})",
      Read },
    { "numbers the parser is sure to take",
      R"({"a": 0, "b": -0, "c": 12.5, "d": 123456789012345, "e": -0.123456789012345, "f": [1,2]})",
      Read },
    { "only unread members", R"({"x": {"Bundle Name": "inner"}})", Read },
    { "nesting at the bound", nested(JsonScanner::maximumDepth - 1), Read },
    { "an empty object", " { } ", Empty },
    { "an empty text", "", Empty },
    { "blanks only", " \n\t\r", Empty },
    { "a top-level array", R"([{"Bundle Name": "a"}])", Empty },
    { "a top-level string", R"("Bundle Name")", Empty },
    { "a top-level literal", "null", Empty },
    { "text that is no JSON", "Bundle Name: a", Empty },
    { "a repeated name", R"({"Bundle Name": "a", "Bundle Name": "b"})", Declined },
    { "a repeated library list", R"({"LoadDLL": ["a"], "LoadDLL": ["b"]})", Declined },
    { "a repeated dependency kind",
      R"({"Dependencise": [{"type": "Optional", "type": "Required"}]})", Declined },
    { "a repeated dependency name",
      R"({"Dependencise": [{"Bundle Name": "a", "Bundle Name": "b"}]})", Declined },
    { "nesting past the bound", nested(JsonScanner::maximumDepth), Declined },
    { "nesting past the parser's limit", nested(3000), Declined },
    { "an exponent", R"({"Bundle Name": "a", "x": 1e5})", Declined },
    { "an overflowing exponent", R"({"Bundle Name": "a", "x": 1e999})", Declined },
    { "a point without digits", R"({"Bundle Name": "a", "x": 1.})", Declined },
    { "a point first", R"({"Bundle Name": "a", "x": .5})", Declined },
    { "a leading zero", R"({"Bundle Name": "a", "x": 01})", Declined },
    { "a plus sign", R"({"Bundle Name": "a", "x": +1})", Declined },
    { "a lone minus", R"({"Bundle Name": "a", "x": -})", Declined },
    { "sixteen digits", R"({"Bundle Name": "a", "x": 1234567890123456})", Declined },
    { "a literal in another case", R"({"Bundle Name": "a", "x": True})", Declined },
    { "a cut literal", R"({"Bundle Name": "a", "x": nul})", Declined },
    { "a \\u escape", R"({"Bundle Name": "\u0041"})", Declined },
    { "an unknown escape", R"({"Bundle Name": "\x"})", Declined },
    { "a raw tab in a string", "{\"Bundle Name\": \"a\tb\"}", Declined },
    { "a control character", "{\"Bundle Name\": \"a\x01\"}", Declined },
    { "DEL", "{\"Bundle Name\": \"a\x7f\"}", Declined },
    { "non-ASCII in a value", "{\"Bundle Name\": \"Gr\xc3\xbc\xc3\x9f\"}", Declined },
    { "non-ASCII in a key", "{\"Bundle N\xc3\xa4me\": \"a\"}", Declined },
    { "a byte-order mark", "\xef\xbb\xbf{\"Bundle Name\": \"a\"}", Declined },
    { "a form feed first", "\f{\"Bundle Name\": \"a\"}", Declined },
    { "garbage after the object", R"({"Bundle Name": "a"} x)", Declined },
    { "a second object", R"({"Bundle Name": "a"}{})", Declined },
    { "a NUL after the object", QByteArray("{\"Bundle Name\": \"a\"}\0", 21), Declined },
    { "an unterminated object", R"({"Bundle Name": "a")", Declined },
    { "an unterminated string", R"({"Bundle Name": "a)", Declined },
    { "a trailing comma", R"({"Bundle Name": "a",})", Declined },
    { "a trailing comma in an array", R"({"LoadDLL": ["a",]})", Declined },
    { "a missing colon", R"({"Bundle Name" "a"})", Declined },
    { "a missing comma", R"({"Bundle Name": "a" "LoadDLL": []})", Declined },
    { "a closing bracket for a brace", R"({"LoadDLL": ["a"}})", Declined },
    { "a key that is no string", R"({Bundle: "a"})", Declined },
};

TEST(ManifestScanner, TableOfTextsReadsAsTheDocumentRouteOrIsDeclined)
{
    for (const Case &c : cases) {
        const ManifestFields::Outcome outcome = compare(c.json, c.title);
        // The last branch takes every other outcome as Declined, so a new outcome would need a
        // branch of its own.
        const Expect got = outcome == ManifestFields::Members ? Read
            : outcome == ManifestFields::NoMembers            ? Empty
                                                              : Declined;
        EXPECT_EQ(got, c.expect) << c.title;
    }
}

// Strings are searched for the bytes that end a plain run several bytes at a time: each byte, at
// each place of a string longer than such a step, is taken or declined exactly as alone.
TEST(ManifestScanner, EveryByteAtEveryPlaceOfALongString)
{
    for (int byte = 0; byte < 256; ++byte) {
        // Printable ASCII other than the quote and the backslash. Both of those are declined here
        // because an 'a' follows them at each tried place: a quote ends the string with letters
        // left over, and a backslash makes the unknown escape \a.
        const bool plain = byte >= 0x20 && byte <= 0x7e && byte != '"' && byte != '\\';
        // Eighteen places cover each offset within a step of 8 or 16 bytes, and with 24 bytes of
        // text some plain ones still follow the last place.
        for (int at = 0; at < 18; ++at) {
            QByteArray text(24, 'a');
            text[at] = char(byte);
            const QByteArray json = "{\"Bundle Name\": \"" + text + "\"}";
            const std::string what = "byte " + std::to_string(byte) + " at " + std::to_string(at);
            ManifestFields fields;
            const ManifestFields::Outcome outcome = fields.read(json);
            EXPECT_EQ(outcome, plain ? ManifestFields::Members : ManifestFields::NotHandled)
                << what;
            if (plain)
                EXPECT_EQ(fields.name, QString::fromLatin1(text)) << what;
        }
    }
    // Where the string ends, and where an escape stands, at each place: the first stop of a step
    // counts, whatever follows it in the same step. A null text: declined.
    for (int at = 0; at < 24; ++at) {
        const QByteArray before(at, 'a');
        // raw stands between the quotes as JSON writes it, text is what it must decode to. With
        // two bytes before it, the second row is aa, a line feed, bb, a quote and ten c. In the
        // last row the escape is fine but the DEL right after it must still be noticed.
        const struct
        {
            QByteArray raw;
            QString text;
        } strings[] = {
            { before, QString::fromLatin1(before) },
            { before + "\\nbb\\\"cccccccccc", QString::fromLatin1(before + "\nbb\"cccccccccc") },
            { before + "\\\\dddddddd", QString::fromLatin1(before + "\\dddddddd") },
            { before + "\\n\x7f", QString() },
        };
        for (const auto &string : strings) {
            const QByteArray json = "{\"Bundle Name\": \"" + string.raw + "\", \"x\": 1}";
            ManifestFields fields;
            const ManifestFields::Outcome outcome = fields.read(json);
            // Null and empty differ here: at place 0 the first row expects an empty text, which
            // must be read and not declined.
            const bool declined = string.text.isNull();
            EXPECT_EQ(outcome, declined ? ManifestFields::NotHandled : ManifestFields::Members)
                << json.constData();
            if (declined)
                continue;
            EXPECT_EQ(fields.name, string.text) << json.constData();
            EXPECT_EQ(describe(fields).toStdString(), qtFields(json).toStdString())
                << json.constData();
        }
    }
}

// Random manifests: in the scanner's subset when strict (which it must then read), and with
// repeated keys, numbers, escapes and bytes it declines otherwise.
class ManifestMaker
{
public:
    explicit ManifestMaker(unsigned seed)
        : random(seed)
    {
    }

    // Gives 0 to n - 1. n must be above zero, or the remainder divides by zero.
    int below(int n) { return int(random() % unsigned(n)); }

    QByteArray blank()
    {
        // The empty entry stands twice, so two of seven draws put nothing between the tokens. The
        // 7 below has to follow the length of this table, as do the numbers in the other makers.
        static const char *const blanks[] = { "", "", " ", "\n    ", "\t", "\r\n", "  \n" };
        return blanks[below(7)];
    }

    QByteArray text(bool strict)
    {
        // The pieces are already in JSON's escaped form. Brackets, commas and colons are among
        // them so that a string holding them is not taken for structure.
        static const char *const pieces[] = {
            "a",    "Core",     "1.0.0.0",  "1.~.~.~", "lib/x.so", " ",   "\\\"",
            "\\\\", "\\/",      "\\n",      "\\t",     "\\b",      "\\f", "\\r",
            "~",    "onlyLoad", "Optional", "{",       "]",        ",",   ":",
        };
        static const char *const loose[] = { "\\u0041", "\xc3\xa9", "\t", "\x01", "\\x", "\x7f" };
        QByteArray out = "\"";
        const int count = below(4);
        for (int i = 0; i < count; ++i)
            out += strict || below(8) ? pieces[below(21)] : loose[below(6)];
        return out + "\"";
    }

    QByteArray number(bool strict)
    {
        static const char *const good[]
            = { "0", "-0", "7", "-12", "3.25", "123456789012345", "0.5" };
        static const char *const bad[]
            = { "1e5", "1.", ".5", "01", "+1", "-", "1234567890123456", "1E-2" };
        // A loose number is one the scanner declines in one of three draws. Some of these, such as
        // 1e5, are still valid to the parser.
        return strict || below(3) ? good[below(7)] : bad[below(8)];
    }

    QByteArray value(int depth, bool strict)
    {
        // Past depth 3 only the first six cases remain, which hold no array or object. That ends
        // the recursion: a value begun at depth 1 nests containers at depths 1 to 3 and has plain
        // values at depth 4.
        switch (below(depth > 3 ? 6 : 8)) {
        case 0:
        case 1:
            return text(strict);
        case 2:
            return number(strict);
        case 3:
            return below(2) ? "true" : "false";
        case 4:
            return "null";
        case 5:
            return text(strict);
        case 6: {
            QByteArray out = "[" + blank();
            const int count = below(4);
            for (int i = 0; i < count; ++i)
                out += (i ? "," + blank() : QByteArray()) + value(depth + 1, strict) + blank();
            return out + "]";
        }
        default: {
            QByteArray out = "{" + blank();
            const int count = below(4);
            for (int i = 0; i < count; ++i) {
                out += (i ? "," + blank() : QByteArray()) + key(strict) + blank() + ":" + blank()
                    + value(depth + 1, strict);
            }
            return out + blank() + "}";
        }
        }
    }

    QByteArray key(bool strict)
    {
        // None of these is a key that the reader takes; several miss one by case, a blank or an
        // escape. They may therefore repeat even in strict texts, where a repeated read key would
        // be declined.
        static const char *const keys[] = { "\"x\"",
                                            "\"Description\"",
                                            "\"bundle name\"",
                                            "\"Bundle Name \"",
                                            "\"Bundle\\/Name\"",
                                            "\"Dependencies\"",
                                            "\"\"" };
        return strict || below(6) ? QByteArray(keys[below(7)]) : text(false);
    }

    QByteArray dependencies(bool strict)
    {
        QByteArray out = "[" + blank();
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            out += i ? "," + blank() : QByteArray();
            // One element in five is a value of any sort, so that elements which are no objects
            // come up too.
            if (below(5) == 0) {
                out += value(2, strict);
                continue;
            }
            static const char *const names[]
                = { "\"Bundle Name\"", "\"Bundle Version\"", "\"type\"" };
            static const char *const kinds[]
                = { "\"Optional\"", "\"OPTIONAL\"", "\"Required\"", "\"optional \"", "\"\"" };
            QByteArrayList members;
            for (int k = 0; k < 3; ++k) {
                if (below(4) == 0)
                    continue;
                // The type takes a known spelling in two of three draws; otherwise, like the other
                // two members, it may be a value of any type.
                const QByteArray v
                    = k == 2 && below(3) ? QByteArray(kinds[below(5)]) : value(3, strict);
                members << names[k] + blank() + ":" + blank() + v;
                // Only loose texts repeat a key that is read, since the scanner declines such a
                // text and a strict one must be read.
                if (!strict && below(10) == 0)
                    members << names[k] + QByteArray(":") + value(3, strict);
            }
            if (below(3) == 0)
                members << key(strict) + ":" + value(3, strict);
            shuffle(members);
            out += "{" + blank() + members.join("," + blank()) + blank() + "}";
        }
        return out + blank() + "]";
    }

    QByteArray manifest(bool strict)
    {
        static const char *const types[]
            = { "\"onlyLoad\"", "\"INITIALIZE\"", "\"initialize \"", "\"only\\/Load\"", "\"\"" };
        QByteArrayList members;
        // Leaves a member out in one of six calls. Its value has been made by then, so the numbers
        // drawn for it are spent either way.
        auto add = [&](const QByteArray &name, const QByteArray &v) {
            if (below(6) == 0)
                return;
            members << name + blank() + ":" + blank() + v;
            if (!strict && below(10) == 0)
                members << name + ":" + value(1, strict);
        };
        add("\"Bundle Name\"", below(4) ? text(strict) : value(1, strict));
        add("\"Bundle Version\"", below(4) ? QByteArray("\"1.0.0.0\"") : value(1, strict));
        add("\"BundleType\"", below(4) ? QByteArray(types[below(5)]) : value(1, strict));
        QByteArray files = "[" + blank();
        const int count = below(4);
        for (int i = 0; i < count; ++i)
            files += (i ? "," + blank() : QByteArray())
                + (below(4) ? text(strict) : value(2, strict));
        add("\"LoadDLL\"", below(5) ? files + blank() + "]" : value(1, strict));
        add("\"Dependencise\"", below(5) ? dependencies(strict) : value(1, strict));
        for (int i = below(3); i > 0; --i)
            members << key(strict) + ":" + blank() + value(1, strict);
        // The members come in random order, so no reading may count on the name or the version
        // standing first.
        shuffle(members);
        return blank() + "{" + blank() + members.join("," + blank()) + blank() + "}" + blank();
    }

    // One to three edits of single bytes, from the characters that change JSON's meaning most.
    QByteArray mutated(QByteArray json)
    {
        static const char alphabet[] = "{}[]\",:\\u0eE.-+tfnl \t\n\r\f\x01\x7f\x80\xc3";
        // The check for emptiness protects below(json.size()): removals can use up a very short
        // text before the edits are done.
        for (int edits = 1 + below(3); edits > 0 && !json.isEmpty(); --edits) {
            const int at = below(json.size());
            // The one taken off the size leaves out the literal's closing NUL.
            const char c = alphabet[below(int(sizeof alphabet) - 1)];
            switch (below(3)) {
            case 0:
                json[at] = c;
                break;
            case 1:
                // The place is below the size, so an insertion lands before an existing byte and
                // never behind the last one.
                json.insert(at, c);
                break;
            default:
                json.remove(at, 1);
                break;
            }
        }
        return json;
    }

private:
    void shuffle(QByteArrayList &list)
    {
        // Each place from the last down to the second swaps with one at or before it, itself
        // included, so elements may also stay where they are.
        for (int i = list.size() - 1; i > 0; --i)
            list.swapItemsAt(i, below(i + 1));
    }

    // The only state of the maker. Each draw moves it on, so one draw added or removed anywhere
    // changes all texts made after it, and a failure is repeated only with the same seed and the
    // same calls.
    std::mt19937 random;
};

TEST(ManifestScanner, GeneratedAndMutatedTextsReadAsTheDocumentRoute)
{
    ManifestMaker maker(20261222);
    int declinedStrict = 0, read = 0;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray strict = maker.manifest(true);
        if (compare(strict, "strict") == ManifestFields::NotHandled)
            ++declinedStrict;
        const QByteArray loose = maker.manifest(false);
        if (compare(loose, "loose") != ManifestFields::NotHandled)
            ++read;
        // The outcome is not looked at: an edit may leave the text readable or break it, and only
        // the agreement checked inside compare counts.
        compare(maker.mutated(strict), "mutated");
        compare(maker.mutated(loose), "mutated loose");
    }
    // The strict texts are all inside the subset; the loose ones often too.
    EXPECT_EQ(declinedStrict, 0);
    // Without this the loose comparisons could pass with nothing compared, as a declined text
    // skips them. More than a tenth of the 3000 must be read.
    EXPECT_GT(read, 300);
}

// The start's reading of real files, plain and encrypted, against the document route.
TEST(ManifestScanner, ManifestFilesReadAsTheDocumentRoute)
{
    TestFolder folder;
    QVector<QByteArray> texts;
    for (const Case &c : cases)
        texts << c.json;
    ManifestMaker maker(7);
    for (int i = 0; i < 150; ++i) {
        texts << maker.manifest(true) << maker.manifest(false);
        texts << maker.mutated(maker.manifest(true));
    }
    const QString key = manifestKey();
    QVector<QByteArray> files;
    for (const QByteArray &json : texts) {
        // Bytes that are no UTF-8 are replaced in the conversion to QString, so the encrypted file
        // may hold another text than the plain one. That does no harm, as the expected result is
        // worked out from each file itself.
        const QByteArray encrypted = encryptManifestText(QString::fromUtf8(json), key).toLatin1();
        // Five files from each text: plain, encrypted, encrypted with a line end, encrypted with a
        // plain manifest after it, and half of the encrypted text followed by the plain one.
        files << json << encrypted << encrypted + "\r\n"
              << encrypted + "\n" + product << encrypted.left(encrypted.size() / 2) + "\n" + json;
    }
    // Files in which something stands before a whole manifest, with and without a line end between
    // them, and the manifest with Windows line ends.
    files << encryptManifestText(QStringLiteral("{}"), key).toLatin1() + "\n" + product
          << "QUJDRA" + product << "=" + product << QByteArray(product).replace("\n", "\r\n");
    const QString path = folder.filePath(QStringLiteral("bundle.manifest"));
    for (int i = 0; i < files.size(); ++i) {
        // The same path is written anew each time, so a reader that kept anything from the
        // previous file would show up here.
        folder.write(QStringLiteral("bundle.manifest"), files.at(i));
        const QString expected = literalLoad(path);
        Bundle loaded;
        // The result of load needs no check of its own, since the state in the description carries
        // the verdict.
        ManifestReader::load(loaded, path);
        ASSERT_EQ(describe(loaded).toStdString(), expected.toStdString())
            << "file " << i << ": " << files.at(i).data();
        Bundle read;
        readManifestFields(read, path);
        // The fields are read without the verdict being compared yet, so it is set here in the
        // same way as in literalLoad.
        read.setState(read.validate() ? Parsed : Invalid);
        ASSERT_EQ(describe(read).toStdString(), expected.toStdString()) << "file " << i;
    }
}

TEST(JsonScanner, SkipsAnyDepthWithoutRecursionAndNeverReadsPastTheEnd)
{
    // Well-formed, but far deeper than the scanner's bound. It has to give up by counting; a call
    // for each of 100000 levels could exhaust the stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    JsonScanner scanner(deep.constData(), deep.size());
    scanner.skipValue();
    EXPECT_FALSE(scanner.isHandled());

    // Every prefix of a valid text is cut somewhere; none may be taken as a whole text.
    for (int size = 0; size < product.size() - 1; ++size) {
        const QByteArray cut = product.left(size);
        // A copy on the heap of exactly this size, so that a read past it is a fault.
        std::unique_ptr<char[]> bytes(new char[size_t(qMax(size, 1))]);
        std::copy(cut.begin(), cut.end(), bytes.get());
        JsonScanner prefix(bytes.get(), size);
        prefix.skipValue();
        // Size 0 is included, where the position is already at the end: atEnd must also be false
        // after a value that could not be read.
        EXPECT_FALSE(prefix.atEnd()) << size;
    }
}

} // namespace
