/*
 * Turns the finished cases into the benchmark's text report: a table with an outcome list, peak
 * bytes by stage, growth ratios and record writes. The numbers arrive as text in each result's
 * values, looked up by key, and are converted only where they are formatted or divided. The
 * printers share no state and leave the results unchanged, so none depends on another having run.
 * A failed case shows its reason once, in the table, and is left out of everything after that.
 */
#include "ResultTables.h"

#include "BenchText.h"

using namespace BenchText;

namespace {

// The floor walks of every case ran on as many threads as this says.
QString floorThreads(const QList<CaseResult> &results)
{
    // Collects the distinct thread counts in order of first appearance. Cases without the value,
    // such as failed ones, add nothing. Values 4, 4 and 2 give "4 or 2 threads"; "one thread"
    // needs 1 to be the sole value.
    QStringList counts;
    for (const CaseResult &result : results) {
        const QString threads = result.values.value(QStringLiteral("floorthreads"));
        if (!threads.isEmpty() && !counts.contains(threads))
            counts << threads;
    }
    if (counts == QStringList { QStringLiteral("1") })
        return QStringLiteral("one thread");
    return QStringLiteral("%1 threads").arg(counts.join(QStringLiteral(" or ")));
}

} // namespace

void ResultTables::printTable(const QList<CaseResult> &results)
{
    // The widths here must match those in the row loop below, cell for cell and in the same order,
    // or the columns drift away from their headings.
    QString header = cell(QStringLiteral("case"), 18) + cell(QStringLiteral("N"), 8);
    for (const char *stage : stageNames)
        header += cell(QString::fromLatin1(stage), 11);
    header += cell(QStringLiteral("total"), 10) + cell(QStringLiteral("floor"), 9)
        + cell(QStringLiteral("ratio"), 7) + cell(QStringLiteral("cpu"), 6)
        + cell(QStringLiteral("qtfloor"), 9) + cell(QStringLiteral("B/peak"), 8)
        + cell(QStringLiteral("B/kept"), 8) + cell(QStringLiteral("B/text"), 8)
        + cell(QStringLiteral("B/file"), 8) + cell(QStringLiteral("cores"), 6);
    say(QString());
    say(QStringLiteral(
            "Times in ms (wall); floor and qtfloor walked and read on %1; ratio = total / floor; "
            "cpu = the same ratio in process CPU time (all threads); bytes per bundle: peak and "
            "kept after ordering, the bundle's own texts (UTF-16) and its manifest file; cores: "
            "the cores the start could run on. Warm cases: the lowest of each figure over the "
            "timed starts; cold: one floor and one start, each right after the page cache was "
            "dropped (no Qt floor).")
            .arg(floorThreads(results)));
    say(header);
    for (const CaseResult &result : results) {
        QString line = cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8);
        // A failed case keeps its label and count in the table, with the reason in place of
        // figures that may be missing.
        if (!result.failure.isEmpty()) {
            say(line + QStringLiteral("  ") + result.failure);
            continue;
        }
        // A missing key gives an empty string, which the conversions below turn into 0 rather than
        // an error.
        const auto value = [&](const char *key) { return result.values.value(QLatin1String(key)); };
        for (const char *stage : stageNames)
            line += cell(ms(value(stage).toLongLong()), 11);
        const double total = value("total").toDouble();
        const double floor = value("floor").toDouble();
        // Both ratios divide the raw figures, not the rounded milliseconds: a total of 300 over a
        // floor of 120 prints 2.50. A floor below 1, including a missing one, counts as 1, so
        // nothing is divided by zero. A negative qtfloor means there is no such figure and prints
        // as a dash.
        line += cell(ms(qint64(total)), 10) + cell(ms(qint64(floor)), 9)
            + cell(QString::number(total / qMax(1.0, floor), 'f', 2), 7)
            + cell(QString::number(value("cputotal").toDouble()
                                       / qMax(1.0, value("cpufloor").toDouble()),
                                   'f', 2),
                   6)
            + cell(value("qtfloor").toLongLong() < 0 ? QStringLiteral("-")
                                                     : ms(value("qtfloor").toLongLong()),
                   9)
            + cell(value("peakbytes"), 8) + cell(value("keptbytes"), 8)
            + cell(value("textbytes"), 8) + cell(value("filebytes"), 8) + cell(value("cores"), 6);
        say(line);
    }
    say(QString());
    say(QStringLiteral("Outcome per case (started: in the start list after ordering)"));
    for (const CaseResult &result : results) {
        if (!result.failure.isEmpty())
            continue;
        QStringList parts;
        for (const char *key : { "bundles", "resolved", "unresolved", "selected", "started",
                                 "active", "initialized", "loadfailed", "messages" })
            parts << QStringLiteral("%1 %2").arg(QLatin1String(key),
                                                 result.values.value(QLatin1String(key)));
        const QString check = result.values.value(QStringLiteral("floorcheck"));
        // No value means the check did not run, and nothing is said. With several timed starts the
        // value comes from the first, since the later ones run with --no-floor-check.
        if (!check.isEmpty())
            parts << (check == QLatin1String("1")
                          ? QStringLiteral("the floor walked and read what the start did")
                          : QStringLiteral("THE FLOOR DIFFERS FROM THE START"));
        say(cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8)
            + QStringLiteral("  ") + parts.join(QStringLiteral(", ")));
    }
}

void ResultTables::printPeaks(const QList<CaseResult> &results)
{
    say(QString());
    say(QStringLiteral("Peak bytes per bundle during each stage:"));
    for (const CaseResult &result : results) {
        if (!result.failure.isEmpty())
            continue;
        QStringList parts;
        // The keys are built from the same stage names as the table's columns, so a new stage
        // needs a matching "peak." value from the child.
        for (const char *stage : stageNames)
            parts << QStringLiteral("%1 %2").arg(
                QLatin1String(stage),
                result.values.value(QStringLiteral("peak.") + QLatin1String(stage)));
        say(cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8)
            + QStringLiteral("  ") + parts.join(QStringLiteral(", ")));
    }
    say(QString());
}

// At most 12 is close to linear.
void ResultTables::printGrowth(const QList<CaseResult> &results)
{
    // Tries every ordered pair, so the counts may come in any order. Counts 1000, 10000 and 100000
    // under one label give two lines, 1000 -> 10000 and 10000 -> 100000. The label must match too,
    // which keeps the pinned and cold product cases apart from the plain one.
    for (int i = 0; i < results.size(); ++i) {
        for (int j = 0; j < results.size(); ++j) {
            const CaseResult &small = results[i];
            const CaseResult &large = results[j];
            if (small.spec.label != large.spec.label || large.spec.count != small.spec.count * 10
                || !small.failure.isEmpty() || !large.failure.isEmpty())
                continue;
            QStringList parts;
            for (const char *key : { "discovery", "reading", "resolution", "selection", "ordering",
                                     "activation", "total", "floor" }) {
                // A stage that went from 50 to 600 prints 12.0. A small figure below 1 is raised
                // to 1, so a stage too short to measure does not divide by zero.
                const double a = small.values.value(QLatin1String(key)).toDouble();
                const double b = large.values.value(QLatin1String(key)).toDouble();
                parts << QStringLiteral("%1 %2")
                             .arg(QLatin1String(key))
                             .arg(b / qMax(1.0, a), 0, 'f', 1);
            }
            say(QStringLiteral("Growth %1 %2 -> %3: ")
                    .arg(small.spec.label)
                    .arg(small.spec.count)
                    .arg(large.spec.count)
                + parts.join(QStringLiteral(", ")));
        }
    }
}

void ResultTables::printRecordWrites(const QList<CaseResult> &results)
{
    say(QString());
    say(QStringLiteral(
        "Record writes (times a start replaced the selection record file): the timed "
        "starts each begin from the previous start's record; then each of three more "
        "starts begins from the record the start before it wrote (1 or 0 each)."));
    for (const CaseResult &result : results) {
        const auto value = [&](const char *key) { return result.values.value(QLatin1String(key)); };
        // The parent sets timedstarts only once all timed starts of a case have succeeded.
        if (!result.failure.isEmpty() || value("timedstarts").isEmpty())
            continue;
        QString line = cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8)
            + QStringLiteral("  ");
        // A negative count marks a platform that cannot count the writes, so the sums built from
        // it are not printed.
        if (value("recordwrites").toInt() < 0) {
            say(line + QStringLiteral("not counted on this platform"));
            continue;
        }
        line += QStringLiteral("record writes: timed %1/%2")
                    .arg(value("timedwrites"), value("timedstarts"));
        // Present only for cases that go on to start on their own record, which the worst-case
        // shapes do not. It holds one entry per start, such as "1 0 0", with "failed" for a start
        // that did not succeed.
        if (!value("followingwrites").isEmpty())
            line += QStringLiteral(", then on the record the start before wrote: %1")
                        .arg(value("followingwrites"));
        say(line);
    }
}
