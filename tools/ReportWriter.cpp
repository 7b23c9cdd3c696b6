#include "ReportWriter.h"

#include "Console.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVector>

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
    QJsonArray bundles;
    for (const BundleRow &row : report.bundles) {
        QJsonArray dependencies;
        for (const DependencyRow &dependency : row.dependencies) {
            QJsonObject entry;
            entry.insert(QStringLiteral("name"), dependency.name);
            entry.insert(QStringLiteral("version"), dependency.version);
            entry.insert(QStringLiteral("kind"), StartAnalysis::kindName(dependency.kind));
            entry.insert(QStringLiteral("satisfiedBy"),
                         dependency.satisfiedBy >= 0 ? QJsonValue(dependency.satisfiedBy)
                                                     : QJsonValue());
            dependencies.append(entry);
        }
        QJsonObject object;
        object.insert(QStringLiteral("manifest"), row.manifest);
        object.insert(QStringLiteral("name"), row.name);
        object.insert(QStringLiteral("version"), row.version);
        object.insert(QStringLiteral("type"), StartAnalysis::typeName(row.type));
        object.insert(QStringLiteral("state"), StartAnalysis::stateName(row.state));
        object.insert(QStringLiteral("reason"), row.reason);
        object.insert(QStringLiteral("dependencies"), dependencies);
        bundles.append(object);
    }
    QJsonArray order;
    for (int index : report.startOrder)
        order.append(index);
    QJsonObject top;
    top.insert(QStringLiteral("bundles"), bundles);
    top.insert(QStringLiteral("startOrder"), order);
    top.insert(QStringLiteral("cycle"), report.cycle);
    if (report.ran)
        top.insert(QStringLiteral("services"), QJsonArray::fromStringList(report.services));
    if (!report.warnings.isEmpty())
        top.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(report.warnings));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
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
