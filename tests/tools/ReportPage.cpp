/*
 * Reads a written page whole and cuts pieces out of it by plain byte searches, with no HTML
 * parser. A file that can't be opened gives an empty page, not an error.
 */
#include "ReportPage.h"

#include <QFile>
#include <QJsonDocument>

ReportPage ReportPage::read(const QString &path)
{
    QFile file(path);
    ReportPage page;
    if (file.open(QIODevice::ReadOnly))
        page.html = file.readAll();
    return page;
}

QByteArray ReportPage::staticPart() const
{
    const int script = html.indexOf("<script");
    return script < 0 ? html : html.left(script);
}

QByteArray ReportPage::dataText() const
{
    // The match is exact, so a change in the tag's attributes gives empty text.
    const QByteArray open = "<script type=\"application/json\" id=\"kvx-data\">";
    const int start = html.indexOf(open);
    if (start < 0)
        return QByteArray();
    const int end = html.indexOf("</script>", start);
    return html.mid(start + open.size(), end - start - open.size());
}

QJsonObject ReportPage::data() const
{
    return QJsonDocument::fromJson(dataText()).object();
}
