#include "ManifestChecker.h"

#include "Bundle.h"
#include "ManifestCipher.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "ManifestWarnings.h"
#include "TextDecoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>

namespace {

// The reader's own keys.
const QString keyName = QLatin1String(ManifestFormat::nameKey);
const QString keyVersion = QLatin1String(ManifestFormat::versionKey);
const QString keyType = QLatin1String(ManifestFormat::typeKey);
const QString keyLibraries = QLatin1String(ManifestFormat::librariesKey);
const QString keyDependencies = QLatin1String(ManifestFormat::dependenciesKey);
const QString keyKind = QLatin1String(ManifestFormat::kindKey);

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

void appendTooLong(QStringList &reasons, const QString &what, const QString &text, int limit)
{
    const QString reason = tooLong(what, text, limit);
    if (!reason.isEmpty())
        reasons.append(reason);
}

QString jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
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

// A string member the validity test needs: the reasons say how it is missing.
QString requiredString(const QJsonObject &object, const QString &key, QStringList &reasons)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        reasons.append(QStringLiteral("%1 is missing").arg(quoted(key)));
        return QString();
    }
    if (!value.isString()) {
        reasons.append(
            QStringLiteral("%1 is %2, not a string").arg(quoted(key), jsonTypeName(value)));
        return QString();
    }
    if (value.toString().isEmpty())
        reasons.append(QStringLiteral("%1 is empty").arg(quoted(key)));
    return value.toString();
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

} // namespace

ManifestFindings ManifestChecker::check(const QString &path) const
{
    ManifestFindings findings;
    findings.path = path;

    const QFileInfo info(path);
    if (!info.exists()) {
        findings.reasons.append(QStringLiteral("no file at this path"));
        return findings;
    }
    if (info.isDir()) {
        findings.reasons.append(QStringLiteral("is a folder, not a file"));
        return findings;
    }
    // The framework reads only regular files of bounded size; opening a pipe or a device would
    // block or never end.
    if (!info.isFile()) {
        findings.reasons.append(QStringLiteral("is not a regular file"));
        return findings;
    }
    if (info.size() > ManifestFormat::maximumSize) {
        findings.reasons.append(tooLarge());
        return findings;
    }
    // Read by the framework's reader, with its limits, its decoding and its key.
    const ManifestFormat::Text read = ManifestFormat::readText(path);
    if (read.status != ManifestFormat::Text::Read) {
        findings.reasons.append(unreadReason(read.failure));
        return findings;
    }
    const QString text = utf8Text(read.fileText);

    // The reader tries the key first and falls back to the plain text.
    QJsonObject object = parseObject(read.decrypted);
    findings.encrypted = !object.isEmpty();
    if (!findings.encrypted) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(read.fileText, &error);
        object = document.object();
        if (error.error != QJsonParseError::NoError) {
            const int nul = read.fileText.indexOf('\0');
            const int lines = base64Lines(read.fileText);
            const QString where = place(read.fileText, error.offset);
            if (read.fileText.trimmed().isEmpty())
                findings.reasons.append(QStringLiteral("the file is empty"));
            else if (nul >= 0 && nul <= error.offset)
                findings.reasons.append(
                    QStringLiteral("holds a NUL byte at offset %1: a manifest is text (JSON, or "
                                   "one line of Base64), never binary")
                        .arg(nul));
            else if (lines > 1)
                findings.reasons.append(
                    QStringLiteral("Base64 must be one line: the text is broken into %1 lines and "
                                   "only the first is read (openssl enc breaks its output unless "
                                   "given -A)")
                        .arg(lines));
            else if (!text.trimmed().startsWith(QLatin1Char('{'))
                     && !text.trimmed().startsWith(QLatin1Char('[')))
                findings.reasons.append(
                    QStringLiteral("neither JSON nor a manifest encrypted with this key (%1%2)")
                        .arg(error.errorString(), where));
            else
                findings.reasons.append(
                    QStringLiteral("not valid JSON: %1%2").arg(error.errorString(), where));
            return findings;
        }
        if (!document.isObject()) {
            findings.reasons.append(QStringLiteral("the top level is an array, not a JSON object"));
            return findings;
        }
    }

    // Places are given in the file's own text; an encrypted manifest has none a user can see.
    warnAboutUnknownKeys(findings.encrypted ? read.decrypted : read.fileText, object,
                         !findings.encrypted, findings.warnings);

    // The reasons follow the order of the validity test, but every failing rule is named.
    const QJsonValue libraries = object.value(keyLibraries);
    if (libraries.isUndefined()) {
        findings.reasons.append(QStringLiteral("\"LoadDLL\" is missing"));
    } else if (!libraries.isArray()) {
        findings.reasons.append(QStringLiteral("\"LoadDLL\" is %1, not an array of file names")
                                    .arg(jsonTypeName(libraries)));
    } else if (libraries.toArray().isEmpty()) {
        findings.reasons.append(QStringLiteral("\"LoadDLL\" lists no library"));
    } else {
        const QJsonArray entries = libraries.toArray();
        for (int i = 0; i < entries.size(); ++i) {
            if (!entries.at(i).isString()) {
                findings.warnings.append(
                    QStringLiteral("\"LoadDLL\" entry %1 is %2, not a file name")
                        .arg(i + 1)
                        .arg(jsonTypeName(entries.at(i))));
                continue;
            }
            // The file the framework would load for the entry.
            const QString entry = entries.at(i).toString();
            if (entry.size() > ManifestFormat::maximumLibrarySize) {
                findings.reasons.append(tooLong(QStringLiteral("\"LoadDLL\" entry %1").arg(i + 1),
                                                entry, ManifestFormat::maximumLibrarySize));
                continue;
            }
            findings.libraries.append(entry);
            if (entry.isEmpty()
                || !QFileInfo(ManifestFormat::libraryPath(info.absoluteFilePath(), entry))
                        .isFile()) {
                findings.warnings.append(
                    QStringLiteral("\"LoadDLL\" entry %1 names no file next to the manifest")
                        .arg(quoted(entry)));
            }
            const QString outside = ManifestWarnings::libraryEntry(entry);
            if (!outside.isEmpty())
                findings.warnings.append(outside);
        }
    }

    const QJsonValue type = object.value(keyType);
    if (type.isUndefined()) {
        findings.reasons.append(QStringLiteral("\"BundleType\" is missing"));
    } else if (!type.isString()) {
        findings.reasons.append(
            QStringLiteral("\"BundleType\" is %1, not a string").arg(jsonTypeName(type)));
    } else {
        findings.typeText = type.toString();
        findings.type = toBundleType(findings.typeText);
        if (findings.type == NoType) {
            findings.reasons.append(
                QStringLiteral("\"BundleType\" %1 is neither \"onlyLoad\" nor \"initialize\"")
                    .arg(quoted(findings.typeText)));
        }
    }

    findings.name = requiredString(object, keyName, findings.reasons);
    appendTooLong(findings.reasons, quoted(keyName), findings.name,
                  ManifestFormat::maximumNameSize);

    const QJsonValue version = object.value(keyVersion);
    findings.version = requiredString(object, keyVersion, findings.reasons);
    if (version.isDouble())
        findings.reasons.last() += QStringLiteral(" (write it in quotes)");
    appendTooLong(findings.reasons, quoted(keyVersion), findings.version,
                  ManifestFormat::maximumVersionSize);
    if (!findings.version.isEmpty()
        && findings.version.size() <= ManifestFormat::maximumVersionSize) {
        const QStringList fields = findings.version.split(QLatin1Char('.'));
        if (fields.size() != 4) {
            findings.reasons.append(
                QStringLiteral(
                    "\"Bundle Version\" %1 has %2 fields; it needs four, separated by \".\"")
                    .arg(quoted(findings.version))
                    .arg(fields.size()));
        } else {
            for (const QString &field : fields) {
                if (!isDigits(field) && field != QLatin1String("~")) {
                    findings.reasons.append(
                        QStringLiteral(
                            "\"Bundle Version\" %1: field %2 is neither digits nor \"~\"")
                            .arg(quoted(findings.version), quoted(field)));
                    break;
                }
            }
        }
    }

    const QJsonValue dependencies = object.value(keyDependencies);
    if (!dependencies.isUndefined() && !dependencies.isArray()) {
        findings.warnings.append(
            QStringLiteral("\"Dependencise\" is %1, not an array: no dependency is read")
                .arg(jsonTypeName(dependencies)));
    }
    const QJsonArray entries = dependencies.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonValue element = entries.at(i);
        const QJsonObject entry = element.toObject();
        DependencySpec spec;
        spec.name = entry.value(keyName).toString();
        spec.version = entry.value(keyVersion).toString();
        spec.kind = toDependencyKind(entry.value(keyKind).toString());
        findings.dependencies.append(spec);

        const QString where = QStringLiteral("dependency %1: ").arg(i + 1);
        if (!element.isObject()) {
            findings.warnings.append(
                QStringLiteral("dependency %1 is %2, not an object; it reads as a Required "
                               "dependency without a name, which no bundle satisfies")
                    .arg(i + 1)
                    .arg(jsonTypeName(element)));
            continue;
        }
        appendTooLong(findings.reasons, where + quoted(keyName), spec.name,
                      ManifestFormat::maximumNameSize);
        appendTooLong(findings.reasons, where + QStringLiteral("the pattern"), spec.version,
                      ManifestFormat::maximumVersionSize);
        if (spec.name.isEmpty())
            findings.warnings.append(
                where + QStringLiteral("no \"Bundle Name\": no bundle satisfies it"));
        // A pattern too long to be valid has its reason above.
        if (spec.version.size() <= ManifestFormat::maximumVersionSize) {
            const QString misread = ManifestWarnings::pattern(
                i, entry.value(keyVersion).isString() ? spec.version : QString());
            if (!misread.isEmpty())
                findings.warnings.append(misread);
        }
        const QJsonValue kind = entry.value(keyKind);
        if (!kind.isUndefined()) {
            const QString kindText = kind.toString().toLower();
            if (kindText != QLatin1String("required") && kindText != QLatin1String("optional")) {
                findings.warnings.append(where
                                         + QStringLiteral("\"type\" %1 is neither \"Required\" nor "
                                                          "\"Optional\"; it counts as Required")
                                               .arg(quoted(kind.toString())));
            }
        }
    }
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
