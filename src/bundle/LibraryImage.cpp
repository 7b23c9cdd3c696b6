#include "LibraryImage.h"

#include <cstring>

bool ImageBytes::read(qint64 offset, qint64 length, char *into)
{
    if (offset < 0 || length < 0 || offset > bytes.size() || length > bytes.size() - offset)
        return false;
    std::memcpy(into, bytes.constData() + offset, size_t(length));
    return true;
}

namespace {

// The major of a Qt Core library name without its folder: libQt5Core.so.5, Qt6Core.dll,
// Qt5Cored.dll, libQt6Core.6.dylib; 0 for any other name. The module's name is followed by the
// end of the name or by a '.', a '_' or the 'd' of a debug build on Windows.
int coreMajorOfFile(QStringView file)
{
    if (file.startsWith(QLatin1String("lib")))
        file = file.mid(3);
    if (file.size() < 7 || !file.startsWith(QLatin1String("Qt")) || !file.at(2).isDigit()
        || file.mid(3, 4) != QLatin1String("Core"))
        return 0;
    const QStringView rest = file.mid(7);
    if (!rest.isEmpty() && rest.at(0) != QLatin1Char('.') && rest.at(0) != QLatin1Char('_')
        && !rest.startsWith(QLatin1String("d.")))
        return 0;
    return file.at(2).digitValue();
}

// The major of a Qt Core framework on macOS: QtCore.framework/Versions/5/QtCore for Qt 5; Qt 6
// versions its frameworks "A".
int coreMajorOfFramework(QStringView path)
{
    const QLatin1String marker("QtCore.framework/Versions/");
    const int at = int(path.indexOf(marker));
    if (at < 0)
        return 0;
    const QStringView version = path.mid(at + marker.size());
    if (version.startsWith(QLatin1String("A/")))
        return 6;
    if (version.size() >= 2 && version.at(0).isDigit() && version.at(1) == QLatin1Char('/'))
        return version.at(0).digitValue();
    return 0;
}

} // namespace

int LibraryImageReader::qtCoreMajor(const QStringList &needed)
{
    for (const QString &name : needed) {
        const QStringView path(name);
        const int slash
            = int(qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))));
        int major = coreMajorOfFile(path.mid(slash + 1));
        if (major == 0)
            major = coreMajorOfFramework(path);
        if (major > 0)
            return major;
    }
    return 0;
}
