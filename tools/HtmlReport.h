#ifndef HTMLREPORT_H
#define HTMLREPORT_H

#include "StartAnalysis.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// What the page says about how it was made, besides the start it explains.
struct HtmlReportContext
{
    QStringList folders;
    QString recordPath; // empty when no record file was given
    QDateTime made;
};

// One self-contained HTML page explaining a start: a summary written as plain HTML, which reads
// without scripts, then the bundles as data for the page's script, which lists, filters and
// searches them and draws the neighbourhood of the chosen one. Nothing outside the file is used.
class HtmlReport
{
public:
    static QByteArray page(const StartReport &report, const HtmlReportContext &context);

    // Text for HTML content or a double-quoted attribute value.
    static QString htmlText(const QString &text);
    // Appends text as a JSON string that is safe inside a <script> block: markup characters and
    // the line separators JavaScript treats as line ends are written as \u escapes, and so is
    // every other unit outside printable ASCII, which keeps the data pure ASCII.
    static void appendScriptJson(QByteArray *out, const QString &text);
};

#endif // HTMLREPORT_H
