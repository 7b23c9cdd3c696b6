#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include "CaseRun.h"

#include <QMap>
#include <QString>
#include <QStringList>

// What a child process reported for its case.
struct CaseResult
{
    CaseSpec spec;
    QMap<QString, QString> values; // the RESULT line's pairs
    QString failure; // empty when the case finished
};

// Runs the case in a child process of this program (with the extra arguments), echoing its
// progress lines, and kills it after the timeout. A launcher, when given, starts the child: its
// first entry is the program and the rest come before this program's path (taskset -c 0,1).
CaseResult runChild(const CaseSpec &spec, const QString &shapeName, int timeoutSeconds,
                    const QStringList &extra, const QStringList &launcher = QStringList());

#endif // CHILDPROCESS_H
