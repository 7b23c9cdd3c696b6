// A selection record file's bytes through readRecord: whatever the file holds, the reader returns
// one entry per element of a top-level array and nothing else.

#include "FuzzSupport.h"
#include "VersionSelector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzFolder() + QStringLiteral("/selection.json");
    const QByteArray bytes = fuzzBytes(data, size);
    require(writeFuzzFile(path, bytes), "write the record");

    const VersionSelector selector(path);
    const QList<RecordEntry> entries = selector.readRecord(path);
    require(entries.size() <= bytes.size() / 2, "at most one entry per element");

    // Where the bytes are plain UTF-8 without carriage returns or NUL bytes (where the text
    // ends), the text reaches the parser as it is, so the entries are exactly the array's
    // elements.
    if (!bytes.contains('\r') && !bytes.contains('\0') && !bytes.startsWith("\xEF\xBB\xBF")
        && QString::fromUtf8(bytes).toUtf8() == bytes) {
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        require(entries.size() == array.size(), "one entry per element");
        for (int i = 0; i < array.size(); ++i) {
            const QJsonObject object = array.at(i).toObject();
            const QString name = object.value(QLatin1String("BundleName")).toString();
            const QString version = object.value(QLatin1String("BundleVersion")).toString();
            require(entries[i].name == name && entries[i].name.isNull() == name.isNull(),
                    "the name");
            require(entries[i].version == version
                        && entries[i].version.isNull() == version.isNull(),
                    "the version");
        }
    }
    return 0;
}
