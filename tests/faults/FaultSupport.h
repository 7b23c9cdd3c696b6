#ifndef FAULTSUPPORT_H
#define FAULTSUPPORT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class Bundle;
class FrameWork;

// Runs the body in a forked child and returns its exit code, or 128 plus the signal that ended
// it. The child reports any Qt message as the exit code 100. With `unprivileged`, a child running
// as root first becomes the user nobody, so that file permissions hold for it; the files it needs
// must then be open to everyone (see openToEveryone). On Windows, which cannot fork, the body
// runs in the test's own process with the same rule for messages, and `unprivileged` means
// nothing: tests that need it skip there.
int runInChild(const std::function<int()> &body, bool unprivileged = false);

// Makes the folder and everything below it readable, writable and searchable by every user.
void openToEveryone(const QString &path);

// Copies a library built by this test's CMake into the folder; returns the file name used.
QString copyLibrary(const QString &library, const QString &folder);

// The bytes of a selection record naming these (name, version) pairs, as a start writes them:
// with the line breaks of the platform's text files (CR LF on Windows).
QByteArray recordJson(const QList<QPair<QString, QString>> &entries);

// Reads a whole file, or an empty array when it cannot.
QByteArray fileBytes(const QString &path);

// The names of the bundles, in list order.
QStringList bundleNames(const QList<Bundle *> &bundles);

// What a finished start gave, as lines to compare with another start's: the manifests found, every
// valid bundle's manifest path and state in list order, the bundles started, the registered
// services and the entries of the record file at recordPath.
QStringList startOutcome(FrameWork &framework, const QString &recordPath);

// The first line where two outcomes differ, or an empty text when they are equal: a difference
// in thousands of lines stays readable.
QString firstDifference(const QStringList &expected, const QStringList &actual);

// True in a build with AddressSanitizer or ThreadSanitizer, whose shadow memory makes limits on
// the address space meaningless.
bool underSanitizer();

#endif // FAULTSUPPORT_H
