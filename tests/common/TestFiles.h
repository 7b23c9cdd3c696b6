#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder for a test's real files; removed with the object. On Windows, which keeps
// the file of a loaded library until the process ends, what cannot be removed yet stays in the
// system's temporary folder, without the warning QTemporaryDir would give.
class TestFolder
{
public:
    TestFolder();
    ~TestFolder();

    QString path() const;
    // Absolute path of a file or folder below the root.
    QString filePath(const QString &relative) const;
    // Writes the bytes to the relative path, creating the folders on the way; returns the
    // absolute path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    QString mkdir(const QString &relative) const;

private:
    QTemporaryDir dir;
};

// Makes a symbolic link at linkPath that leads to target (a relative target from the link's
// folder), as the system's own tools would: QFile::link on POSIX systems; on Windows a symbolic
// link of the file system, where QFile::link would make a .lnk shortcut, a plain file to every
// other program. False where the system makes none for this process: Windows without the
// privilege or developer mode, and Wine, whose CreateSymbolicLinkW reports success and makes
// nothing. A test that needs links skips then, saying so.
bool makeSymbolicLink(const QString &target, const QString &linkPath);

// Whether the test runs under Wine, where creating and finding files costs far more than on
// Windows or Linux (each name is looked up without regard to case, folder by folder): tests
// of a hundred thousand files run smaller there, saying so.
bool underWine();

// The bytes of a manifest with the usual keys. An empty type or library list leaves that key out.
QByteArray manifestJson(const QString &name, const QString &version, const QString &type,
                        const QStringList &libraries, const QList<QStringList> &dependencies = {});

#endif // TESTFILES_H
