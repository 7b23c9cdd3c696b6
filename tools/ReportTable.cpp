/*
 * Builds the text report of a start as one string. ReportTable::text() joins the sections in a
 * fixed order, from the table of bundles down to the warnings, and the larger ones come from
 * helpers that end their own lines with a newline. The helpers for root causes and warnings return
 * an empty string when they have nothing to list, so their headings vanish too. Names, reasons and
 * other texts of the report pass through Console::printable() before they are coloured, and the
 * report itself is only read.
 */
#include "ReportTable.h"

#include "Console.h"
#include "ServiceOwners.h"
#include "StateColours.h"

#include <QDir>
#include <QHash>
#include <QVector>

namespace {

// Paths under the current folder are shown relative to it: the table stays readable.
QString shownPath(const QString &path)
{
    // relativeFilePath() climbs with ".." when the path lies elsewhere: from /work, /work/a/m.json
    // becomes a/m.json, but /opt/m.json becomes ../opt/m.json and is shown as it was given.
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QLatin1String("..")) ? path : relative;
}

QString bundlesText(int count)
{
    return count == 1 ? QStringLiteral("1 bundle") : QStringLiteral("%1 bundles").arg(count);
}

// What keeps the most bundles from starting, the largest causes first.
QString rootCauseLines(const StartReport &report, bool colour)
{
    if (report.rootCauses.isEmpty())
        return QString();
    constexpr int shown = 10;
    QString text = Console::colour(QStringLiteral("what keeps bundles from starting:"), "1", colour)
        + QLatin1Char('\n');
    // The causes are taken in the order the report holds them, so it must already be sorted. Both
    // texts go into one arg() call, which fills the places in a single pass: a "%2" inside a
    // cause's text stays as it is.
    for (int i = 0; i < qMin(shown, report.rootCauses.size()); ++i) {
        const RootCause &cause = report.rootCauses.at(i);
        text += QStringLiteral("  %1 blocks %2\n")
                    .arg(Console::printable(cause.text), bundlesText(cause.blocked));
    }
    if (report.rootCauses.size() > shown)
        text += QStringLiteral("  and %1 more causes (--json lists them all)\n")
                    .arg(report.rootCauses.size() - shown);
    return text;
}

// The bundles' warnings, one line each under the manifest it concerns.
QString warningLines(const StartReport &report, bool colour)
{
    QString text;
    for (const BundleRow &row : report.bundles) {
        for (const QString &warning : row.warnings) {
            // The heading waits for the first warning, so a report without any yields an empty
            // string.
            if (text.isEmpty())
                text = Console::colour(QStringLiteral("warnings:"), "33", colour)
                    + QLatin1Char('\n');
            text += QStringLiteral("  ") + Console::printable(shownPath(row.manifest))
                + QStringLiteral(": ") + Console::printable(warning) + QLatin1Char('\n');
        }
    }
    return text;
}

// The table's lines, the header first, each column as wide as its widest cell.
QString bundleLines(const StartReport &report, bool colour)
{
    const QStringList headers
        = { QStringLiteral("MANIFEST"), QStringLiteral("NAME"),  QStringLiteral("VERSION"),
            QStringLiteral("TYPE"),     QStringLiteral("STATE"), QStringLiteral("REASON") };
    // Every text from outside is escaped before the widths are taken: the terminal shows the
    // escapes, not what the controls would do.
    QVector<QStringList> cells;
    for (const BundleRow &row : report.bundles) {
        cells.append({ Console::printable(shownPath(row.manifest)), Console::printable(row.name),
                       Console::printable(row.version), StartAnalysis::typeName(row.type),
                       StartAnalysis::stateName(row.state), Console::printable(row.reason) });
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
            // Padded before it is coloured: colour codes have characters but no width on the
            // terminal, and padding counted with them would come out short. Nothing follows the
            // last column, so it needs no padding.
            QString cell = last ? line.at(c) : line.at(c).leftJustified(widths.at(c));
            // Row -1 is the header. Column 4 is STATE, and row r of the cells belongs to
            // report.bundles.at(r), as the cells were filled in that order.
            if (row >= 0 && c == 4)
                cell = Console::colour(cell,
                                       StateColours::terminal(report.bundles.at(row).state,
                                                              report.bundles.at(row).problem),
                                       colour);
            else if (row < 0)
                cell = Console::colour(cell, "1", colour);
            out += cell;
            if (!last)
                out += QStringLiteral("  ");
        }
        // An empty reason would leave the separator before it at the line's end.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        text += out + QLatin1Char('\n');
    };
    appendLine(headers, -1);
    for (int r = 0; r < cells.size(); ++r)
        appendLine(cells.at(r), r);
    return text;
}

// A large installation starts tens of thousands of bundles: the line names the first ones, the
// JSON all of them.
QString startOrderLine(const StartReport &report)
{
    constexpr int shownInOrder = 20;
    QStringList order;
    // value() gives an empty row for an index outside the bundles instead of failing. With 25
    // bundles, 20 names are followed by "and 5 more", and the total goes in front as "(25
    // bundles)".
    for (int i = 0; i < qMin(report.startOrder.size(), shownInOrder); ++i)
        order.append(Console::printable(report.bundles.value(report.startOrder.at(i)).name));
    if (report.startOrder.size() > shownInOrder)
        order.append(QStringLiteral("and %1 more (--json lists them all)")
                         .arg(report.startOrder.size() - shownInOrder));
    return (report.ran ? QStringLiteral("start order") : QStringLiteral("would start, in order"))
        + (report.startOrder.size() > shownInOrder
               ? QStringLiteral(" (%1 bundles)").arg(report.startOrder.size())
               : QString())
        + QStringLiteral(": ")
        + (order.isEmpty() ? QStringLiteral("(none)") : order.join(QStringLiteral(", ")))
        + QLatin1Char('\n');
}

// Each service with the bundle that registered it, where a bundle did.
QString servicesLine(const StartReport &report)
{
    const QHash<QString, int> owners = serviceOwners(report);
    QStringList services;
    for (const QString &name : report.services) {
        // -1 stands for a service that no bundle's registration accounts for; it is listed by its
        // name alone.
        const int owner = owners.value(name, -1);
        services.append(owner >= 0 ? QStringLiteral("%1 (%2)").arg(name, report.label(owner))
                                   : name);
    }
    return QStringLiteral("services: ")
        + (services.isEmpty() ? QStringLiteral("(none)")
                              : Console::printable(services.join(QStringLiteral(", "))))
        + QLatin1Char('\n');
}

} // namespace

QString ReportTable::text(const StartReport &report, bool colour)
{
    QString text = bundleLines(report, colour);
    text += QLatin1Char('\n');
    text += startOrderLine(report);
    if (report.cycle)
        text += Console::colour(QStringLiteral("the Required links form a cycle: nothing starts"),
                                "31", colour)
            + QLatin1Char('\n');
    // A planned start has registered nothing, so the line appears for a real start only.
    if (report.ran)
        text += servicesLine(report);
    if (report.end.early)
        text += Console::colour(Console::printable(report.end.text), "31", colour)
            + QLatin1Char('\n');
    text += rootCauseLines(report, colour);
    text += warningLines(report, colour);
    return text;
}
