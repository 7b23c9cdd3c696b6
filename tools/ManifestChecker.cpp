#include "ManifestChecker.h"

#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "ManifestReader.h"
#include "ManifestWarnings.h"
#include "TextDecoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <utility>

namespace {

using ManifestFormat::Finding;
using ManifestFormat::keyText;

// Longer texts are cut in what the checker says, so that no manifest can make its words large.
constexpr int longestQuote = 80;

QString quoted(const QString &text)
{
    if (text.size() <= longestQuote)
        return QLatin1Char('"') + text + QLatin1Char('"');
    return QStringLiteral("\"%1...\" (%2 characters)")
        .arg(text.left(longestQuote))
        .arg(text.size());
}

// The reason for a text longer than a valid manifest holds, or nothing.
QString tooLong(const QString &what, const QString &text, int limit)
{
    if (text.size() <= limit)
        return QString();
    return QStringLiteral("%1 is %2 characters long, more than the %3 a manifest may hold")
        .arg(what)
        .arg(text.size())
        .arg(limit);
}

QString jsonTypeName(QJsonValue::Type type)
{
    switch (type) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("missing");
    }
}

// Where an offset into the JSON text stands, as " at line L, column C".
QString place(const QByteArray &json, int offset)
{
    int line = 0;
    int column = 0;
    ManifestWarnings::lineAndColumn(json, offset, &line, &column);
    return QStringLiteral(" at line %1, column %2").arg(line).arg(column);
}

// The keys the reader does not take, from the reader itself: with their places where its scanner
// reads the text, from the object where the text is left to the document route.
void warnAboutUnknownKeys(const QByteArray &json, const QJsonObject &object, bool withPlaces,
                          QStringList &warnings)
{
    ManifestFields fields;
    fields.keepUnknownKeys = true;
    const bool scanned = fields.read(json) == ManifestFields::Members;
    const UnknownKeys keys = scanned ? fields.unknownKeys : unknownKeysOf(object);
    for (const UnknownKey &key : keys) {
        int line = 0;
        int column = 0;
        if (withPlaces && key.offset >= 0)
            ManifestWarnings::lineAndColumn(json, key.offset, &line, &column);
        const QString warning = ManifestWarnings::unknownKey(key, line, column);
        if (!warning.isEmpty())
            warnings.append(warning);
    }
}

// The number of lines of a text that is Base64 broken into lines, as openssl enc writes it
// without -A; 0 for any other text. The reader decodes Base64 only up to its first line break.
int base64Lines(const QByteArray &text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    if (lines.size() < 2)
        return 0;
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return 0;
        for (const char c : trimmed) {
            const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
            if (!base64)
                return 0;
        }
    }
    return lines.size();
}

QString tooLarge()
{
    return QStringLiteral("is larger than %1 MiB, more than a manifest may be")
        .arg(ManifestFormat::maximumSize / (1024 * 1024));
}

QJsonObject parseObject(const QByteArray &utf8)
{
    return utf8.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(utf8).object();
}

// Where a manifest's file stands: false, with the reason, for a path that holds no file the
// reader would read.
bool inspectFile(const QFileInfo &info, QStringList &reasons)
{
    if (!info.exists()) {
        reasons.append(QStringLiteral("no file at this path"));
        return false;
    }
    if (info.isDir()) {
        reasons.append(QStringLiteral("is a folder, not a file"));
        return false;
    }
    // The framework reads only regular files of bounded size; opening a pipe or a device would
    // block or never end.
    if (!info.isFile()) {
        reasons.append(QStringLiteral("is not a regular file"));
        return false;
    }
    if (info.size() > ManifestFormat::maximumSize) {
        reasons.append(tooLarge());
        return false;
    }
    return true;
}

// Why a plain text that is not JSON is not read.
QString notJsonReason(const QByteArray &fileText, const QJsonParseError &error)
{
    const int nul = fileText.indexOf('\0');
    const int lines = base64Lines(fileText);
    const QString where = place(fileText, error.offset);
    const QString text = utf8Text(fileText).trimmed();
    if (fileText.trimmed().isEmpty())
        return QStringLiteral("the file is empty");
    if (nul >= 0 && nul <= error.offset)
        return QStringLiteral("holds a NUL byte at offset %1: a manifest is text (JSON, or one "
                              "line of Base64), never binary")
            .arg(nul);
    if (lines > 1)
        return QStringLiteral("Base64 must be one line: the text is broken into %1 lines and only "
                              "the first is read (openssl enc breaks its output unless given -A)")
            .arg(lines);
    if (!text.startsWith(QLatin1Char('{')) && !text.startsWith(QLatin1Char('[')))
        return QStringLiteral("neither JSON nor a manifest encrypted with this key (%1%2)")
            .arg(error.errorString(), where);
    return QStringLiteral("not valid JSON: %1%2").arg(error.errorString(), where);
}

// The manifest's object as the reader takes it: the decrypted text first, the plain text after.
// False, with the reason, when neither gives an object.
bool readObject(const ManifestReader::Text &read, ManifestFindings &findings, QJsonObject &object)
{
    object = parseObject(read.decrypted);
    findings.encrypted = !object.isEmpty();
    if (findings.encrypted)
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(read.fileText, &error);
    object = document.object();
    if (error.error != QJsonParseError::NoError) {
        findings.reasons.append(notJsonReason(read.fileText, error));
        return false;
    }
    if (!document.isObject()) {
        findings.reasons.append(QStringLiteral("the top level is an array, not a JSON object"));
        return false;
    }
    return true;
}

// The fields as the object holds them, whole: what the checker shows and the tool works on.
void takeValues(const QJsonObject &object, ManifestFindings &findings)
{
    using namespace ManifestFormat;
    findings.name = object.value(keyText(NameKey)).toString();
    findings.version = object.value(keyText(VersionKey)).toString();
    const QJsonValue type = object.value(keyText(TypeKey));
    if (type.isString()) {
        findings.typeText = type.toString();
        findings.type = typeOf(findings.typeText);
    }
    const QJsonArray entries = object.value(keyText(DependenciesKey)).toArray();
    for (const QJsonValue &element : entries) {
        const QJsonObject entry = element.toObject();
        DependencySpec spec;
        spec.name = entry.value(keyText(NameKey)).toString();
        spec.version = entry.value(keyText(VersionKey)).toString();
        spec.kind = kindOf(entry.value(keyText(KindKey)).toString());
        findings.dependencies.append(spec);
    }
}

// What a finding about "LoadDLL", "BundleType", "Bundle Name" or "Bundle Version" says.
QString fieldWords(const Finding &found)
{
    const QString key = quoted(keyText(found.key));
    switch (found.what) {
    case Finding::Missing:
        return key + QStringLiteral(" is missing");
    case Finding::NotString:
        return QStringLiteral("%1 is %2, not a string").arg(key, jsonTypeName(found.shape))
            + (found.shape == QJsonValue::Double && found.key == ManifestFormat::VersionKey
                   ? QStringLiteral(" (write it in quotes)")
                   : QString());
    case Finding::NotArray:
        return QStringLiteral("%1 is %2, not an array of file names")
            .arg(key, jsonTypeName(found.shape));
    case Finding::Empty:
        return key + QStringLiteral(" is empty");
    case Finding::NoLibrary:
        return key + QStringLiteral(" lists no library");
    case Finding::UnknownType:
        return QStringLiteral("%1 %2 is neither %3 nor %4")
            .arg(key, quoted(found.value), quoted(ManifestFormat::typeWord(OnlyLoad)),
                 quoted(ManifestFormat::typeWord(Initialize)));
    case Finding::TooLong:
        return tooLong(found.key == ManifestFormat::LibrariesKey
                           ? QStringLiteral("%1 entry %2").arg(key).arg(found.entry + 1)
                           : key,
                       found.value, found.limit);
    case Finding::FieldCount:
        return QStringLiteral("%1 %2 has %3 fields; it needs four, separated by \".\"")
            .arg(key, quoted(found.value), QString::number(found.count));
    case Finding::BadField:
        return QStringLiteral("%1 %2: field %3 is neither digits nor \"~\"")
            .arg(key, quoted(found.value), quoted(found.part));
    case Finding::EntryNotString:
        return QStringLiteral("%1 entry %2 is %3, not a file name")
            .arg(key, QString::number(found.entry + 1), jsonTypeName(found.shape));
    default:
        return QString();
    }
}

// What a finding about a dependency, or about "Dependencise", says.
QString dependencyWords(const Finding &found)
{
    const QString where = QStringLiteral("dependency %1: ").arg(found.entry + 1);
    switch (found.what) {
    case Finding::NotArray:
        return QStringLiteral("%1 is %2, not an array: no dependency is read")
            .arg(quoted(keyText(found.key)), jsonTypeName(found.shape));
    case Finding::DependencyNotObject:
        return QStringLiteral("dependency %1 is %2, not an object; it reads as a Required "
                              "dependency without a name, which no bundle satisfies")
            .arg(found.entry + 1)
            .arg(jsonTypeName(found.shape));
    case Finding::TooLong:
        return tooLong(where
                           + (found.key == ManifestFormat::NameKey ? quoted(keyText(found.key))
                                                                   : QStringLiteral("the pattern")),
                       found.value, found.limit);
    case Finding::DependencyUnnamed:
        return where
            + QStringLiteral("no %1: no bundle satisfies it").arg(quoted(keyText(found.key)));
    case Finding::UnknownKind:
        return where
            + QStringLiteral("%1 %2 is neither %3 nor %4; it counts as %5")
                  .arg(quoted(keyText(found.key)), quoted(found.value),
                       quoted(ManifestFormat::kindWord(Required)),
                       quoted(ManifestFormat::kindWord(Optional)),
                       ManifestFormat::kindWord(Required));
    default:
        return QString();
    }
}

// The findings in the order the format gives them, each put into words as a reason (a broken
// rule) or a warning, with the checker's own warnings where they belong.
class Wording
{
public:
    Wording(QVector<Finding> found, ManifestFindings &findings)
        : found(std::move(found))
        , findings(findings)
    {
    }

    void libraries(const QJsonValue &libraries, const QString &manifestPath);
    void fields();
    void dependencies(const QJsonValue &dependencies);

private:
    // True when the next finding is about that entry (or dependency) of that kind.
    bool next(bool (*about)(const Finding &, int), int entry) const
    {
        return at < found.size() && about(found.at(at), entry);
    }
    void take(QString (*words)(const Finding &))
    {
        const Finding &finding = found.at(at++);
        (finding.rule != 0 ? findings.reasons : findings.warnings).append(words(finding));
    }
    void libraryFile(const QString &entry, const QString &manifestPath);

    const QVector<Finding> found;
    ManifestFindings &findings;
    int at = 0;
};

bool aboutLibrary(const Finding &found, int entry)
{
    return found.key == ManifestFormat::LibrariesKey && found.entry == entry;
}

bool aboutField(const Finding &found, int)
{
    return found.entry < 0 && found.key != ManifestFormat::DependenciesKey
        && found.key != ManifestFormat::LibrariesKey;
}

bool aboutDependency(const Finding &found, int entry)
{
    return found.key != ManifestFormat::LibrariesKey && found.key != ManifestFormat::KindKey
        && found.entry == entry;
}

bool aboutKind(const Finding &found, int entry)
{
    return found.key == ManifestFormat::KindKey && found.entry == entry;
}

// Where an entry that the reader takes leads: a file next to the manifest, inside its folder.
void Wording::libraryFile(const QString &entry, const QString &manifestPath)
{
    findings.libraries.append(entry);
    if (entry.isEmpty() || !QFileInfo(ManifestFormat::libraryPath(manifestPath, entry)).isFile()) {
        findings.warnings.append(
            QStringLiteral("\"LoadDLL\" entry %1 names no file next to the manifest")
                .arg(quoted(entry)));
    }
    const QString outside = ManifestWarnings::libraryEntry(entry);
    if (!outside.isEmpty())
        findings.warnings.append(outside);
}

void Wording::libraries(const QJsonValue &libraries, const QString &manifestPath)
{
    if (next(aboutLibrary, -1)) {
        take(fieldWords);
        return;
    }
    const QJsonArray entries = libraries.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        if (next(aboutLibrary, i))
            take(fieldWords);
        else
            libraryFile(entries.at(i).toString(), manifestPath);
    }
}

void Wording::fields()
{
    while (next(aboutField, -1))
        take(fieldWords);
}

void Wording::dependencies(const QJsonValue &dependencies)
{
    if (next(aboutDependency, -1))
        take(dependencyWords);
    const QJsonArray entries = dependencies.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        while (next(aboutDependency, i))
            take(dependencyWords);
        const QJsonValue version
            = entries.at(i).toObject().value(keyText(ManifestFormat::VersionKey));
        // A pattern too long to be valid has its reason; an element that is no object its warning.
        if (entries.at(i).isObject()
            && version.toString().size() <= ManifestFormat::maximumVersionSize) {
            const QString misread
                = ManifestWarnings::pattern(i, version.isString() ? version.toString() : QString());
            if (!misread.isEmpty())
                findings.warnings.append(misread);
        }
        while (next(aboutKind, i))
            take(dependencyWords);
    }
}

} // namespace

ManifestFindings ManifestChecker::check(const QString &path) const
{
    ManifestFindings findings;
    findings.path = path;
    const QFileInfo info(path);
    if (!inspectFile(info, findings.reasons))
        return findings;
    // Read by the framework's reader, with its limits, its decoding and its key.
    const ManifestReader::Text read = ManifestReader::readText(path);
    if (read.status != ManifestReader::Text::Read) {
        findings.reasons.append(unreadReason(read.failure));
        return findings;
    }
    QJsonObject object;
    if (!readObject(read, findings, object))
        return findings;

    // Places are given in the file's own text; an encrypted manifest has none a user can see.
    warnAboutUnknownKeys(findings.encrypted ? read.decrypted : read.fileText, object,
                         !findings.encrypted, findings.warnings);
    takeValues(object, findings);
    // Every rule the manifest breaks is named, in the order of the validity test.
    Wording wording(ManifestFormat::inspect(object), findings);
    wording.libraries(object.value(keyText(ManifestFormat::LibrariesKey)), info.absoluteFilePath());
    wording.fields();
    wording.dependencies(object.value(keyText(ManifestFormat::DependenciesKey)));
    return findings;
}

QString ManifestChecker::unreadReason(const FileAccess::ReadFailure &failure)
{
    using FileAccess::ReadFailure;
    switch (failure.cause) {
    case ReadFailure::Missing:
        return QStringLiteral("no file at this path");
    case ReadFailure::NotRegularFile:
        return QStringLiteral("is not a regular file");
    case ReadFailure::TooLarge:
        // By the bytes it gave: a file under /proc reports a size of 0.
        return tooLarge();
    case ReadFailure::None:
    case ReadFailure::CannotOpen:
    case ReadFailure::CannotRead:
        break;
    }
    const QString what = failure.cause == ReadFailure::CannotRead
        ? QStringLiteral("cannot be read")
        : QStringLiteral("cannot be opened");
    if (failure.error == 0)
        return what;
    QString reason = what + QStringLiteral(": ") + qt_error_string(failure.error);
    // The file is not to blame for these: the process, or the whole system, has too many files
    // open.
    if (failure.error == EMFILE)
        reason += QStringLiteral(" (the process may hold too few open files at once; its limit "
                                 "is ulimit -n)");
    else if (failure.error == ENFILE)
        reason += QStringLiteral(" (the system holds as many open files as it allows)");
    return reason;
}
