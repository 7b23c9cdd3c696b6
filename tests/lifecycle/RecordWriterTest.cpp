#include "Bundle.h"
#include "ManifestReader.h"
#include "VersionSelector.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// The record as the JSON writer itself puts it: the tree of the written list, indented.
QByteArray writerText(const QList<Bundle *> &bundles)
{
    QJsonArray array;
    for (Bundle *bundle : bundles) {
        QJsonObject element;
        element.insert(QStringLiteral("BundleName"), bundle->getName());
        element.insert(QStringLiteral("BundleVersion"), bundle->getVersion());
        array.append(element);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented) + "\n";
}

// Text mode on reading undoes the platform's line breaks; the writer escapes every CR it is given.
QByteArray recordText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QByteArray("unopened");
    return file.readAll();
}

class RecordWriter : public testing::Test
{
protected:
    // A bundle whose name and version are the given texts; a missing member leaves a null text.
    Bundle *bundle(const QString &name, const QString &version, bool withMembers = true)
    {
        owned.push_back(std::make_unique<Bundle>());
        QJsonObject manifest;
        if (withMembers) {
            manifest.insert(QStringLiteral("Bundle Name"), name);
            manifest.insert(QStringLiteral("Bundle Version"), version);
        }
        ManifestReader::readObject(*owned.back(), manifest);
        return owned.back().get();
    }

    void expectWriterBytes(const QList<Bundle *> &bundles)
    {
        const QString path = folder.filePath(QStringLiteral("record.json"));
        VersionSelector(path).writeRecord(path, bundles);
        const QByteArray expected = writerText(bundles);
        const QByteArray written = recordText(path);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        if (written != expected) {
            int at = 0;
            while (written.at(at) == expected.at(at))
                ++at;
            ADD_FAILURE() << "first difference at byte " << at << ": "
                          << written.mid(at, 40).toHex().data() << " against "
                          << expected.mid(at, 40).toHex().data();
        }
    }

    QTemporaryDir folder;
    std::vector<std::unique_ptr<Bundle>> owned;
};

TEST_F(RecordWriter, EmptyListAndNullTexts)
{
    expectWriterBytes({});
    expectWriterBytes({ bundle(QString(), QString(), false), bundle(QString(""), QString("")) });
}

// Every UTF-16 code unit alone, lone surrogates and the unit 0 included, as a name and as a
// version, in one record.
TEST_F(RecordWriter, EveryCodeUnitAsTheWriterEscapesIt)
{
    QList<Bundle *> bundles;
    for (int unit = 0; unit <= 0xffff; ++unit) {
        const QString text { QChar(ushort(unit)) };
        bundles.append(bundle(text, QStringLiteral("1.0.0.") + text));
    }
    expectWriterBytes(bundles);
}

// Mixed texts: printable ASCII next to quotes, backslashes, control characters, non-ASCII,
// surrogate pairs, lone and reversed surrogates.
TEST_F(RecordWriter, GeneratedTextsAsTheWriterWritesThem)
{
    const std::vector<ushort> pool { 'a',    'Z',    '0',    '.',    '~',    ' ',    '/',    '"',
                                     '\\',   0x00,   0x01,   0x08,   0x09,   0x0a,   0x0b,   0x0c,
                                     0x0d,   0x1b,   0x1f,   0x7f,   0x80,   0x9f,   0xa0,   0xe9,
                                     0xff,   0x100,  0x7ff,  0x800,  0x20ac, 0xfeff, 0xfffe, 0xffff,
                                     0xd800, 0xdbff, 0xdc00, 0xdfff, 0xd83d, 0xde00 };
    std::mt19937 random(20261222);
    QList<Bundle *> bundles;
    for (int i = 0; i < 5000; ++i) {
        QString texts[2];
        for (QString &text : texts) {
            const int length = int(random() % 9);
            for (int k = 0; k < length; ++k)
                text.append(QChar(pool[random() % pool.size()]));
        }
        bundles.append(bundle(texts[0], texts[1]));
    }
    // Longer texts, mostly printable ASCII, with now and then one unit of the pool at any place:
    // the plain texts and the ones that need escaping, at every offset.
    for (int i = 0; i < 5000; ++i) {
        QString texts[2];
        for (QString &text : texts) {
            const int length = int(random() % 24);
            for (int k = 0; k < length; ++k) {
                text.append(random() % 12 ? QChar(ushort(0x20 + random() % 0x5f))
                                          : QChar(pool[random() % pool.size()]));
            }
        }
        bundles.append(bundle(texts[0], texts[1]));
    }
    // Repeated entries stay, in list order.
    bundles.append(bundles.first());
    expectWriterBytes(bundles);
}

} // namespace
