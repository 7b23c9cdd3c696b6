#include "DotGraph.h"

#include "Console.h"
#include "StateColours.h"

#include <QDir>
#include <QSet>

namespace {

// A DOT string of the text. Its parts from outside are made printable first, so that the graph
// shows their control characters as escapes, in a terminal and in the picture alike.
QString dotText(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString nodes(const StartReport &report)
{
    const QSet<int> chosen(report.startOrder.begin(), report.startOrder.end());
    QString text;
    for (int i = 0; i < report.bundles.size(); ++i) {
        const BundleRow &row = report.bundles.at(i);
        const QString name = row.name.isEmpty() ? QDir(row.manifest).dirName() : row.name;
        QString label = Console::printable(name) + QLatin1Char('\n')
            + Console::printable(row.version) + QLatin1Char('\n')
            + StartAnalysis::stateName(row.state);
        text += QStringLiteral("    b%1 [label=%2, fillcolor=\"%3\"%4];\n")
                    .arg(i)
                    .arg(dotText(label), QLatin1String(StateColours::fill(row.state)),
                         chosen.contains(i) ? QStringLiteral(", penwidth=3") : QString());
    }
    return text;
}

// The links of one bundle, as far as resolution followed them.
QString links(const BundleRow &row, int i)
{
    QString text;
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
                             dotText(Console::printable(dependency.name) + QLatin1Char('\n')
                                     + Console::printable(dependency.version)
                                     + QStringLiteral("\nnot found")));
            text += QStringLiteral("    b%1 -> %2 [style=%3, color=\"#cc0000\"];\n")
                        .arg(i)
                        .arg(target, style);
            break;
        }
        text += QStringLiteral("    b%1 -> %2 [style=%3, label=%4];\n")
                    .arg(i)
                    .arg(target, style, dotText(Console::printable(dependency.version)));
    }
    return text;
}

} // namespace

QString DotGraph::text(const StartReport &report)
{
    QString text
        = QStringLiteral("digraph kvx {\n"
                         "    rankdir=LR;\n"
                         "    node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\"];\n"
                         "    edge [fontname=\"Helvetica\", fontsize=10];\n");
    text += nodes(report);
    for (int i = 0; i < report.bundles.size(); ++i) {
        if (report.bundles.at(i).state != Invalid)
            text += links(report.bundles.at(i), i);
    }
    text += QStringLiteral("}\n");
    return text;
}
