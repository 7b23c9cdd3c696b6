#include "HtmlReport.h"

#include "JsonString.h"
#include "ServiceOwners.h"
#include "StateColours.h"

#include <QFile>
#include <QHash>
#include <QVector>

namespace {

// The page's style and script, kept as files of their own so that they read as CSS and
// JavaScript; they are compiled into the tool, so the page never needs anything beside it.
QByteArray resource(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void appendNumber(QByteArray *out, int value)
{
    out->append(QByteArray::number(value));
}

void appendHtml(QByteArray *out, const QString &text)
{
    out->append(HtmlReport::htmlText(text).toUtf8());
}

// Small tables of the names used in the data, so that each bundle carries indices.
class NameTable
{
public:
    int indexOf(const QString &name)
    {
        auto found = indices.constFind(name);
        if (found != indices.constEnd())
            return found.value();
        const int index = names.size();
        indices.insert(name, index);
        names.append(name);
        return index;
    }
    const QStringList &getNames() const { return names; }

private:
    QHash<QString, int> indices;
    QStringList names;
};

void appendStrings(QByteArray *out, const QStringList &texts)
{
    out->append('[');
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out->append(',');
        HtmlReport::appendScriptJson(out, texts.at(i));
    }
    out->append(']');
}

// The tables of the names and texts that the bundles of the data refer to by index.
struct DataTables
{
    NameTable states;
    NameTable types;
    NameTable folders;
    NameTable warnings; // a large installation repeats few texts: each goes once
};

// One bundle of the data: an array of indices and strings, a manifest path as its folder's index
// and its file name (an installation holds many manifests per folder).
void appendBundle(QByteArray *out, const BundleRow &row, DataTables &tables)
{
    const int slash = row.manifest.lastIndexOf(QLatin1Char('/'));
    out->append('[');
    appendNumber(out, tables.folders.indexOf(row.manifest.left(slash + 1)));
    out->append(',');
    HtmlReport::appendScriptJson(out, row.manifest.mid(slash + 1));
    out->append(',');
    HtmlReport::appendScriptJson(out, row.name);
    out->append(',');
    HtmlReport::appendScriptJson(out, row.version);
    out->append(',');
    appendNumber(out, tables.types.indexOf(StartAnalysis::typeName(row.type)));
    out->append(',');
    appendNumber(out, tables.states.indexOf(StartAnalysis::stateName(row.state)));
    out->append(row.problem ? ",1," : ",0,");
    HtmlReport::appendScriptJson(out, row.reason);
    // Dependencies flat: pattern name, pattern version, 1 for Optional, the index of the
    // bundle that satisfied it or -1.
    out->append(",[");
    for (int d = 0; d < row.dependencies.size(); ++d) {
        const DependencyRow &dependency = row.dependencies.at(d);
        if (d > 0)
            out->append(',');
        HtmlReport::appendScriptJson(out, dependency.name);
        out->append(',');
        HtmlReport::appendScriptJson(out, dependency.version);
        out->append(dependency.kind == Optional ? ",1," : ",0,");
        appendNumber(out, dependency.satisfiedBy);
    }
    out->append(']');
    // What most bundles lack is left out: the root cause that keeps it from starting (-1
    // for none), 1 when it is on a Required cycle, and its warnings as indices.
    if (row.rootCause >= 0 || row.inCycle || !row.warnings.isEmpty()) {
        out->append(',');
        appendNumber(out, row.rootCause);
        out->append(row.inCycle ? ",1,[" : ",0,[");
        for (int w = 0; w < row.warnings.size(); ++w) {
            if (w > 0)
                out->append(',');
            appendNumber(out, tables.warnings.indexOf(row.warnings.at(w)));
        }
        out->append(']');
    }
    out->append(']');
}

// Each state's fill by its name, the colours the graph uses too.
void appendFills(QByteArray *out)
{
    out->append('{');
    for (qint32 state = Invalid; state <= Active; ++state) {
        if (state > Invalid)
            out->append(',');
        HtmlReport::appendScriptJson(out, StartAnalysis::stateName(state));
        out->append(':');
        HtmlReport::appendScriptJson(out, QString::fromLatin1(StateColours::fill(state)));
    }
    out->append('}');
}

void appendCausesData(QByteArray *out, const QVector<RootCause> &causes)
{
    out->append('[');
    for (int c = 0; c < causes.size(); ++c) {
        if (c > 0)
            out->append(',');
        out->append('[');
        HtmlReport::appendScriptJson(out, causes.at(c).text);
        out->append(',');
        appendNumber(out, causes.at(c).blocked);
        out->append(']');
    }
    out->append(']');
}

// A real start's registrations, flat: name, the bundle that asked (or -1), 0 registered,
// 1 refused, 2 unregistered, the bundle that held a refused name (or -1).
void appendServicesData(QByteArray *out, const QVector<ServiceRow> &registrations)
{
    out->append('[');
    for (int i = 0; i < registrations.size(); ++i) {
        const ServiceRow &row = registrations.at(i);
        if (i > 0)
            out->append(',');
        HtmlReport::appendScriptJson(out, row.name);
        out->append(',');
        appendNumber(out, row.bundle);
        out->append(',');
        appendNumber(out, int(row.outcome));
        out->append(',');
        appendNumber(out, row.holder);
    }
    out->append(']');
}

// The bundles as one JSON object of arrays: a large installation's page is mostly this data, so
// a bundle is one array of indices and strings.
void appendData(QByteArray *out, const StartReport &report)
{
    DataTables tables;
    QByteArray bundles;
    bundles.reserve(report.bundles.size() * 160);
    bundles.append('[');
    for (int b = 0; b < report.bundles.size(); ++b) {
        if (b > 0)
            bundles.append(',');
        appendBundle(&bundles, report.bundles.at(b), tables);
    }
    bundles.append(']');

    out->append("{\"ran\":");
    out->append(report.ran ? "true" : "false");
    out->append(",\"cycle\":");
    out->append(report.cycle ? "true" : "false");
    out->append(",\"states\":");
    appendStrings(out, tables.states.getNames());
    out->append(",\"fills\":");
    appendFills(out);
    out->append(",\"types\":");
    appendStrings(out, tables.types.getNames());
    out->append(",\"folders\":");
    appendStrings(out, tables.folders.getNames());
    out->append(",\"warnings\":");
    appendStrings(out, tables.warnings.getNames());
    out->append(",\"causes\":");
    appendCausesData(out, report.rootCauses);
    out->append(",\"order\":[");
    for (int i = 0; i < report.startOrder.size(); ++i) {
        if (i > 0)
            out->append(',');
        appendNumber(out, report.startOrder.at(i));
    }
    out->append("],\"bundles\":");
    out->append(bundles);
    out->append(",\"services\":");
    appendServicesData(out, report.registrations);
    out->append('}');
}

void appendSummaryRow(QByteArray *out, const char *label, const QString &htmlValue)
{
    out->append("<tr><th scope=\"row\">");
    out->append(label);
    out->append("</th><td>");
    out->append(htmlValue.toUtf8());
    out->append("</td></tr>\n");
}

void appendCause(QByteArray *out, const RootCause &cause, int index)
{
    out->append("<li><a href=\"#cause=");
    appendNumber(out, index);
    out->append("\">");
    appendHtml(out, cause.text);
    out->append("</a> blocks <b>");
    appendNumber(out, cause.blocked);
    out->append(cause.blocked == 1 ? "</b> bundle</li>\n" : "</b> bundles</li>\n");
}

// What keeps bundles from starting, the largest cause first: a few thousand unresolved bundles
// mostly come from a few missing or invalid ones. Plain HTML like the summary; the links filter
// the list to the bundles a cause keeps.
void appendCauses(QByteArray *out, const StartReport &report)
{
    if (report.rootCauses.isEmpty())
        return;
    constexpr int first = 10;
    constexpr int listed = 1000; // a page stays a page
    out->append("<section id=\"causes\">\n<h2>What keeps bundles from starting</h2>\n"
                "<ol class=\"causes\">\n");
    const int count = report.rootCauses.size();
    for (int c = 0; c < qMin(first, count); ++c)
        appendCause(out, report.rootCauses.at(c), c);
    out->append("</ol>\n");
    if (count > first) {
        out->append("<details><summary>");
        appendNumber(out, count - first);
        out->append(" more causes</summary>\n<ol class=\"causes\" start=\"");
        appendNumber(out, first + 1);
        out->append("\">\n");
        for (int c = first; c < qMin(listed, count); ++c)
            appendCause(out, report.rootCauses.at(c), c);
        if (count > listed) {
            out->append("<li class=\"note\">and ");
            appendNumber(out, count - listed);
            out->append(" more (kvx plan --json lists them all)</li>\n");
        }
        out->append("</ol>\n</details>\n");
    }
    out->append("</section>\n");
}

// How many bundles ended in each state, each count in the state's colour.
QString stateCounts(const StartReport &report)
{
    QVector<int> counts(Active + 1, 0);
    int other = 0;
    for (const BundleRow &row : report.bundles) {
        if (row.state >= 0 && row.state <= Active)
            ++counts[row.state];
        else
            ++other;
    }
    QString byState;
    for (int state = 0; state <= Active; ++state) {
        if (counts.at(state) == 0)
            continue;
        const QString name = StartAnalysis::stateName(state);
        byState += QStringLiteral("<span class=\"count s-%1\"><b>%2</b> %1</span> ")
                       .arg(name)
                       .arg(counts.at(state));
    }
    if (other > 0)
        byState += QStringLiteral("<span class=\"count\"><b>%1</b> other</span>").arg(other);
    return byState.isEmpty() ? QStringLiteral("no manifest found") : byState.trimmed();
}

// A real start's registry: its names with the bundles that registered them, as far as a summary
// line can hold them.
QString servicesSummary(const StartReport &report)
{
    const QHash<QString, int> owners = serviceOwners(report);
    const int shown = qMin(report.services.size(), 50);
    QString services = QString::number(report.services.size());
    for (int i = 0; i < shown; ++i) {
        const QString &name = report.services.at(i);
        const int owner = owners.value(name, -1);
        services += (i == 0 ? QStringLiteral(": <code>") : QStringLiteral(", <code>"))
            + HtmlReport::htmlText(name) + QStringLiteral("</code>");
        if (owner >= 0)
            services += QStringLiteral(" (") + HtmlReport::htmlText(report.label(owner))
                + QLatin1Char(')');
    }
    if (shown < report.services.size())
        services += QStringLiteral(" and %1 more").arg(report.services.size() - shown);
    return services;
}

QString warningsSummary(const StartReport &report)
{
    int warned = 0;
    for (const BundleRow &row : report.bundles)
        warned += row.warnings.isEmpty() ? 0 : 1;
    if (warned == 0)
        return QStringLiteral("none");
    return QStringLiteral("<a href=\"#state=:warnings\">%1 %2</a> with warnings: what is valid but "
                          "almost surely a mistake, or what others can change")
        .arg(warned)
        .arg(warned == 1 ? QStringLiteral("bundle") : QStringLiteral("bundles"));
}

// The rows of the start itself: what kind of start, its bundles, its end and its cycle.
void appendStartRows(QByteArray *out, const StartReport &report)
{
    appendSummaryRow(out, "Start",
                     report.ran ? QStringLiteral("a real start (kvx report --run)")
                                : QStringLiteral("a dry run: nothing loaded"));
    appendSummaryRow(out, "Bundles", QString::number(report.bundles.size()));
    appendSummaryRow(out, "By state", stateCounts(report));
    if (report.end.early)
        appendSummaryRow(out, "Start ended",
                         QStringLiteral("<span class=\"bad\">%1</span>")
                             .arg(HtmlReport::htmlText(report.end.text)));
    appendSummaryRow(out, "Required cycle",
                     report.cycle ? QStringLiteral("<span class=\"bad\">yes: the Required links "
                                                   "form a cycle, nothing starts</span> (<code>%1"
                                                   "</code>)")
                                        .arg(HtmlReport::htmlText(report.cycleText))
                                  : QStringLiteral("none"));
    if (report.ran) {
        int active = 0;
        for (const BundleRow &row : report.bundles)
            active += row.state == Active ? 1 : 0;
        appendSummaryRow(
            out, "Started",
            QStringLiteral("%1 of %2 chosen").arg(active).arg(report.startOrder.size()));
    } else {
        appendSummaryRow(out, "Would start",
                         QStringLiteral("%1 (of %2 chosen by version selection)")
                             .arg(report.startOrder.size())
                             .arg(report.selected.size()));
    }
}

// The summary is plain HTML, so that it reads with scripts off and in any viewer.
void appendSummary(QByteArray *out, const StartReport &report, const HtmlReportContext &context)
{
    out->append("<section id=\"summary\">\n<table class=\"summary\">\n");
    appendStartRows(out, report);
    appendSummaryRow(
        out, "Record file",
        context.recordPath.isEmpty()
            ? QStringLiteral("none")
            : QStringLiteral("<code>%1</code>").arg(HtmlReport::htmlText(context.recordPath)));
    QString folders;
    for (const QString &folder : context.folders)
        folders += QStringLiteral("<code>%1</code> ").arg(HtmlReport::htmlText(folder));
    appendSummaryRow(out, "Folders", folders.trimmed());
    if (report.ran)
        appendSummaryRow(out, "Services", servicesSummary(report));
    appendSummaryRow(out, "Warnings", warningsSummary(report));
    appendSummaryRow(
        out, "Made",
        QStringLiteral("<time>%1</time>").arg(context.made.toUTC().toString(Qt::ISODate)));
    out->append("</table>\n");
    if (!report.warnings.isEmpty()) {
        out->append("<ul class=\"warnings\">\n");
        for (const QString &warning : report.warnings) {
            out->append("<li>warning: ");
            appendHtml(out, warning);
            out->append("</li>\n");
        }
        out->append("</ul>\n");
    }
    out->append("</section>\n");
    appendCauses(out, report);
}

// The background of each state's name, from the colours the graph uses too.
void appendStateStyle(QByteArray *out)
{
    for (qint32 state = Invalid; state <= Active; ++state) {
        out->append(".s-");
        out->append(StartAnalysis::stateName(state).toLatin1());
        out->append(" { background: ");
        out->append(StateColours::fill(state));
        out->append("; }\n");
    }
}

} // namespace

QString HtmlReport::htmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

void HtmlReport::appendScriptJson(QByteArray *out, const QString &text)
{
    JsonString::appendScriptSafe(out, text);
}

QByteArray HtmlReport::page(const StartReport &report, const HtmlReportContext &context)
{
    QByteArray out;
    out.reserve(64 * 1024 + report.bundles.size() * 200);
    out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>kvx report: ");
    appendHtml(&out, context.folders.join(QStringLiteral(" ")));
    out.append("</title>\n<style>\n");
    out.append(resource(":/report/page.css"));
    appendStateStyle(&out);
    out.append("</style>\n</head>\n<body>\n<header><h1>KVX installation report</h1></header>\n");
    appendSummary(&out, report, context);
    out.append("<noscript><p class=\"note\">The list of bundles, its search and the pictures of "
               "their links need scripts; the summary above is complete without them.</p>"
               "</noscript>\n");
    out.append(resource(":/report/page.html"));
    out.append("<script type=\"application/json\" id=\"kvx-data\">");
    appendData(&out, report);
    out.append("</script>\n<script>\n");
    out.append(resource(":/report/page.js"));
    out.append("</script>\n</body>\n</html>\n");
    return out;
}
