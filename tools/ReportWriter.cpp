#include "ReportWriter.h"

#include "Console.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVector>

#include <limits>

namespace {

const char *stateColour(qint32 state, bool problem)
{
    switch (state) {
    case Active:
        return "32"; // green
    case Resolved:
    case Initialized:
        return problem ? "33" : nullptr; // yellow
    default:
        return "31"; // red
    }
}

// Paths under the current folder are shown relative to it: the table stays readable.
QString shownPath(const QString &path)
{
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QLatin1String("..")) ? path : relative;
}

QString dotText(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

const char *stateFill(qint32 state)
{
    switch (state) {
    case Invalid:
        return "#d9d9d9";
    case Parsed:
    case Resolved:
        return "#fff2b3";
    case Unresolved:
        return "#f4b6b6";
    case Loading:
    case Initialized:
        return "#cfe2f3";
    case LoadFailed:
        return "#e06666";
    case Active:
        return "#b6d7a8";
    default:
        return "#ffffff";
    }
}

// Appends the text as a JSON string. Printable ASCII without '"' and '\\' goes as it is; anything
// else is rare in manifests and left to Qt's writer, so that the escapes are exactly its own.
void appendJsonString(QByteArray &out, const QString &text)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    bool plain = true;
    for (int i = 0; i < size && plain; ++i)
        plain = units[i] >= 0x20 && units[i] < 0x7f && units[i] != '"' && units[i] != '\\';
    if (!plain) {
        const QByteArray compact
            = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
        // The compact form of a one-string array is the string between "[" and "]".
        out += compact.mid(1, compact.size() - 2);
        return;
    }
    const int at = out.size();
    out.resize(at + size + 2);
    char *cursor = out.data() + at;
    *cursor++ = '"';
    for (int i = 0; i < size; ++i)
        *cursor++ = char(units[i]);
    *cursor = '"';
}

// An array of strings at the first level of the top object.
void appendStringArray(QByteArray &out, const QStringList &texts)
{
    out += '[';
    for (int i = 0; i < texts.size(); ++i) {
        out += i == 0 ? "\n        " : ",\n        ";
        appendJsonString(out, texts.at(i));
    }
    out += "\n    ]";
}

} // namespace

QString ReportWriter::table(const StartReport &report, bool colour)
{
    const QStringList headers
        = { QStringLiteral("MANIFEST"), QStringLiteral("NAME"),  QStringLiteral("VERSION"),
            QStringLiteral("TYPE"),     QStringLiteral("STATE"), QStringLiteral("REASON") };
    QVector<QStringList> cells;
    for (const BundleRow &row : report.bundles) {
        cells.append({ shownPath(row.manifest), row.name, row.version,
                       StartAnalysis::typeName(row.type), StartAnalysis::stateName(row.state),
                       row.reason });
    }
    QVector<int> widths;
    for (const QString &header : headers)
        widths.append(header.size());
    for (const QStringList &line : qAsConst(cells)) {
        for (int c = 0; c < line.size(); ++c)
            widths[c] = qMax(widths.at(c), line.at(c).size());
    }

    QString text;
    auto appendLine = [&](const QStringList &line, int row) {
        QString out;
        for (int c = 0; c < line.size(); ++c) {
            const bool last = c == line.size() - 1;
            QString cell = last ? line.at(c) : line.at(c).leftJustified(widths.at(c));
            if (row >= 0 && c == 4)
                cell = Console::colour(
                    cell, stateColour(report.bundles.at(row).state, report.bundles.at(row).problem),
                    colour);
            else if (row < 0)
                cell = Console::colour(cell, "1", colour);
            out += cell;
            if (!last)
                out += QStringLiteral("  ");
        }
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        text += out + QLatin1Char('\n');
    };
    appendLine(headers, -1);
    for (int r = 0; r < cells.size(); ++r)
        appendLine(cells.at(r), r);

    QStringList order;
    for (int index : report.startOrder)
        order.append(report.bundles.value(index).name);
    text += QLatin1Char('\n');
    text += (report.ran ? QStringLiteral("start order: ")
                        : QStringLiteral("would start, in order: "))
        + (order.isEmpty() ? QStringLiteral("(none)") : order.join(QStringLiteral(", ")))
        + QLatin1Char('\n');
    if (report.cycle)
        text += Console::colour(QStringLiteral("the Required links form a cycle: nothing starts"),
                                "31", colour)
            + QLatin1Char('\n');
    if (report.ran) {
        text += QStringLiteral("services: ")
            + (report.services.isEmpty() ? QStringLiteral("(none)")
                                         : report.services.join(QStringLiteral(", ")))
            + QLatin1Char('\n');
    }
    return text;
}

QByteArray ReportWriter::json(const StartReport &report)
{
    // Written directly, byte for byte what QJsonDocument::toJson(Indented) writes for the same
    // object (keys in ascending order, four spaces per level): building the JSON tree of a large
    // installation costs more than the whole start it describes.
    QByteArray out;
    qint64 estimate = 256;
    for (const BundleRow &row : report.bundles)
        estimate
            += 320 + 2 * (row.manifest.size() + row.reason.size()) + 200 * row.dependencies.size();
    out.reserve(int(qMin<qint64>(estimate, std::numeric_limits<int>::max() / 2)));

    out += "{\n    \"bundles\": [";
    for (int b = 0; b < report.bundles.size(); ++b) {
        const BundleRow &row = report.bundles.at(b);
        out += b == 0 ? "\n        {\n" : ",\n        {\n";
        out += "            \"dependencies\": [";
        for (int d = 0; d < row.dependencies.size(); ++d) {
            const DependencyRow &dependency = row.dependencies.at(d);
            out += d == 0 ? "\n                {\n" : ",\n                {\n";
            out += "                    \"kind\": ";
            appendJsonString(out, StartAnalysis::kindName(dependency.kind));
            out += ",\n                    \"name\": ";
            appendJsonString(out, dependency.name);
            out += ",\n                    \"satisfiedBy\": ";
            if (dependency.satisfiedBy >= 0)
                out += QByteArray::number(dependency.satisfiedBy);
            else
                out += "null";
            out += ",\n                    \"version\": ";
            appendJsonString(out, dependency.version);
            out += "\n                }";
        }
        out += "\n            ],\n";
        out += "            \"manifest\": ";
        appendJsonString(out, row.manifest);
        out += ",\n            \"name\": ";
        appendJsonString(out, row.name);
        out += ",\n            \"reason\": ";
        appendJsonString(out, row.reason);
        out += ",\n            \"state\": ";
        appendJsonString(out, StartAnalysis::stateName(row.state));
        out += ",\n            \"type\": ";
        appendJsonString(out, StartAnalysis::typeName(row.type));
        out += ",\n            \"version\": ";
        appendJsonString(out, row.version);
        out += "\n        }";
    }
    out += "\n    ],\n    \"cycle\": ";
    out += report.cycle ? "true" : "false";
    if (report.ran) {
        out += ",\n    \"services\": ";
        appendStringArray(out, report.services);
    }
    out += ",\n    \"startOrder\": [";
    for (int i = 0; i < report.startOrder.size(); ++i) {
        out += i == 0 ? "\n        " : ",\n        ";
        out += QByteArray::number(report.startOrder.at(i));
    }
    out += "\n    ]";
    if (!report.warnings.isEmpty()) {
        out += ",\n    \"warnings\": ";
        appendStringArray(out, report.warnings);
    }
    out += "\n}\n";
    return out;
}

QString ReportWriter::dot(const StartReport &report)
{
    const QSet<int> chosen(report.startOrder.begin(), report.startOrder.end());
    QString text
        = QStringLiteral("digraph kvx {\n"
                         "    rankdir=LR;\n"
                         "    node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\"];\n"
                         "    edge [fontname=\"Helvetica\", fontsize=10];\n");
    for (int i = 0; i < report.bundles.size(); ++i) {
        const BundleRow &row = report.bundles.at(i);
        const QString name = row.name.isEmpty() ? QDir(row.manifest).dirName() : row.name;
        QString label = name + QLatin1Char('\n') + row.version + QLatin1Char('\n')
            + StartAnalysis::stateName(row.state);
        text += QStringLiteral("    b%1 [label=%2, fillcolor=\"%3\"%4];\n")
                    .arg(i)
                    .arg(dotText(label), QLatin1String(stateFill(row.state)),
                         chosen.contains(i) ? QStringLiteral(", penwidth=3") : QString());
    }
    for (int i = 0; i < report.bundles.size(); ++i) {
        const BundleRow &row = report.bundles.at(i);
        if (row.state == Invalid)
            continue;
        for (int d = 0; d < row.dependencies.size(); ++d) {
            const DependencyRow &dependency = row.dependencies.at(d);
            const QString style
                = dependency.kind == Optional ? QStringLiteral("dashed") : QStringLiteral("solid");
            QString target = QStringLiteral("b%1").arg(dependency.satisfiedBy);
            if (dependency.satisfiedBy < 0) {
                // The first dependency that found no bundle points at a placeholder, so the gap
                // shows; resolution never tried the ones after it.
                target = QStringLiteral("m%1_%2").arg(i).arg(d);
                text += QStringLiteral("    %1 [label=%2, style=\"dashed\", fillcolor=\"white\", "
                                       "color=\"#cc0000\"];\n")
                            .arg(target,
                                 dotText(dependency.name + QLatin1Char('\n') + dependency.version
                                         + QStringLiteral("\nnot found")));
                text += QStringLiteral("    b%1 -> %2 [style=%3, color=\"#cc0000\"];\n")
                            .arg(i)
                            .arg(target, style);
                break;
            }
            text += QStringLiteral("    b%1 -> %2 [style=%3, label=%4];\n")
                        .arg(i)
                        .arg(target, style, dotText(dependency.version));
        }
    }
    text += QStringLiteral("}\n");
    return text;
}
