#ifndef REPORTPAGE_H
#define REPORTPAGE_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A page written by kvx report, read back as a test needs it.
struct ReportPage
{
    QByteArray html;

    static ReportPage read(const QString &path);
    // The part before the first script: what a reader sees with scripts off.
    QByteArray staticPart() const;
    // The bundle data embedded for the page's script, and its raw text between the tags.
    QByteArray dataText() const;
    QJsonObject data() const;
};

#endif // REPORTPAGE_H
