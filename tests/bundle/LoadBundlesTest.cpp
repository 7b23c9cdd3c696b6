#include "Bundle.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <memory>

namespace {

TEST(LoadBundles, KeepsValidBundlesInPathOrderAndDropsTheRest)
{
    TestFolder folder;
    const QStringList lib { QStringLiteral("a.dll") };
    const QString first
        = folder.write(QStringLiteral("1.manifest"),
                       manifestJson(QStringLiteral("First"), "1.0.0.0", "onlyLoad", lib));
    const QString invalid = folder.write(
        QStringLiteral("2.manifest"), manifestJson(QStringLiteral("Bad"), "1.0", "onlyLoad", lib));
    const QString third
        = folder.write(QStringLiteral("3.manifest"),
                       manifestJson(QStringLiteral("Third"), "2.0.0.0", "initialize", lib));
    StartOptions options;
    options.reach = StartReach::Read;
    const StartRun run = runStart(
        { first, folder.filePath(QStringLiteral("missing.manifest")), invalid, third, first },
        QString(), {}, options);
    const QList<Bundle *> bundles = run.bundles;
    ASSERT_EQ(bundles.size(), 3);
    EXPECT_EQ(bundles[0]->getName(), QStringLiteral("First"));
    EXPECT_EQ(bundles[1]->getName(), QStringLiteral("Third"));
    EXPECT_EQ(bundles[2]->getName(), QStringLiteral("First"));
    EXPECT_NE(bundles[0], bundles[2]);
    for (Bundle *bundle : bundles)
        EXPECT_EQ(bundle->getState(), Parsed);
    EXPECT_EQ(bundles[1]->getManifestPath(), third);
}

// Asked for, the reading keeps by position the keys each manifest holds that the reader does not
// take, plain or encrypted, on the threads or not (a manifest that gives no object lists none),
// and who may change each file.
TEST(LoadBundles, ListsTheKeysTheReaderDoesNotTake)
{
    TestFolder folder;
    const QByteArray misspelt
        = R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad",
            "LoadDLL": ["a.dll"], "Dependencies": [{"Bundle Name": "B"}],
            "Dependencise": [{"Bundle Name": "C", "version": "1.~.~.~"}]})";
    const QByteArray clean = manifestJson(QStringLiteral("D"), "1.0.0.0", "onlyLoad", { "d.dll" });
    // Outside the scanner's subset, so read through the document.
    const QByteArray escaped = R"({"Bundle Name": "Eé", "Descripton": "x"})";
    QStringList paths;
    for (int i = 0; i < 3000; ++i) {
        const QString relative = QStringLiteral("d%1/b%2.manifest").arg(i % 11).arg(i);
        switch (i % 5) {
        case 0:
            paths << folder.write(relative, misspelt);
            break;
        case 1:
            paths << folder.write(
                relative, encryptManifestText(QString::fromUtf8(misspelt), manifestKey()).toUtf8());
            break;
        case 2:
            paths << folder.write(relative, escaped);
            break;
        case 3:
            paths << folder.write(relative, clean);
            break;
        default:
            paths << folder.filePath(QStringLiteral("missing%1.manifest").arg(i));
            break;
        }
    }
    const QStringList expected[] = { { "-1:Dependencies", "0:version" },
                                     { "-1:Dependencies", "0:version" },
                                     { "-1:Descripton" },
                                     {},
                                     {} };

#ifndef Q_OS_WIN
    ASSERT_EQ(::chmod(QFile::encodeName(paths.at(5)).constData(), 0666), 0);
#endif
    const ReadBundles read = StartStage::read(paths, 0, true);
    ASSERT_EQ(read.notes.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        QStringList keys;
        for (const UnknownKey &key : read.notes.at(i).unknownKeys)
            keys << QString::number(key.dependency) + QLatin1Char(':') + key.key;
        ASSERT_EQ(keys, expected[i % 5]) << i;
    }
    // Only the scanner knows where a key stands: in the decrypted text for an encrypted file.
    EXPECT_EQ(read.notes.at(0).unknownKeys.at(0).offset, misspelt.indexOf("\"Dependencies\""));
    EXPECT_EQ(read.notes.at(1).unknownKeys.at(0).offset, misspelt.indexOf("\"Dependencies\""));
    EXPECT_EQ(read.notes.at(2).unknownKeys.at(0).offset, -1);
#ifdef Q_OS_WIN
    // Windows keeps access lists, not an owner and permission bits: nothing is known.
    for (int i = 0; i < paths.size(); ++i)
        ASSERT_FALSE(read.notes.at(i).file.known) << i;
#else
    // Who may change each file, as the system said while it was read; nothing for a missing one.
    for (int i = 0; i < paths.size(); ++i) {
        const FileAccess::Ownership &file = read.notes.at(i).file;
        ASSERT_EQ(file.known, i % 5 != 4) << i;
        EXPECT_EQ(file.everyoneMayWrite, i == 5) << i;
        if (file.known)
            EXPECT_EQ(file.owner, qint64(::geteuid())) << i;
    }
#endif
    qDeleteAll(read.valid);
    qDeleteAll(read.invalid);

    // Not asked for, nothing is listed.
    const ReadBundles plain = StartStage::read(paths.mid(0, 2), 0);
    EXPECT_TRUE(plain.notes.isEmpty());
    qDeleteAll(plain.valid);
    qDeleteAll(plain.invalid);
}

// Enough manifests for the reading to be spread over several threads: the bundle list must be
// what reading the paths one by one gives, in the same order, whatever the threads' timing.
TEST(LoadBundles, ManyManifestsGiveWhatReadingThemOneByOneGives)
{
    TestFolder folder;
    folder.mkdir(QStringLiteral("folder.manifest"));
    QStringList paths;
    for (int i = 0; i < 5000; ++i) {
        const QString name = QStringLiteral("Bundle%1").arg(i % 1700);
        const QString version = QStringLiteral("%1.%2.0.0").arg(i % 3).arg(i);
        const QString relative = QStringLiteral("d%1/b%2.manifest").arg(i % 37).arg(i);
        const QList<QStringList> dependencies {
            { QStringLiteral("Bundle%1").arg(i / 2), QStringLiteral("~.~.~.~"),
              i % 2 ? QStringLiteral("Optional") : QStringLiteral("Required") }
        };
        const QByteArray json = manifestJson(
            name, version, i % 4 ? QStringLiteral("initialize") : QStringLiteral("onlyLoad"),
            { QStringLiteral("lib%1.dll").arg(i % 5) }, dependencies);
        switch (i % 7) {
        case 0: // encrypted
            paths << folder.write(
                relative, encryptManifestText(QString::fromUtf8(json), manifestKey()).toUtf8());
            break;
        case 1: // invalid: a version out of form
            paths << folder.write(relative,
                                  manifestJson(name, QStringLiteral("1.0"),
                                               QStringLiteral("onlyLoad"),
                                               { QStringLiteral("a.dll") }));
            break;
        case 2:
            paths << folder.filePath(QStringLiteral("missing%1.manifest").arg(i));
            break;
        case 3:
            paths << folder.filePath(QStringLiteral("folder.manifest"));
            break;
        default:
            paths << folder.write(relative, json);
            break;
        }
        if (i % 500 == 0)
            paths << paths.first(); // the same file twice gives two bundles
    }

    QList<std::shared_ptr<Bundle>> expected;
    for (const QString &path : qAsConst(paths)) {
        auto bundle = std::make_shared<Bundle>();
        ManifestReader::load(*bundle, path);
        if (bundle->getState() != Invalid)
            expected.append(bundle);
    }

    // Read from the list of paths, and from paths handed over one by one as a walk finds them
    // while threads already read them: the same bundles, the same invalid manifests, the same
    // unread files and notes.
    StartOptions options;
    options.reach = StartReach::Read;
    options.keepInvalidBundles = true;
    options.keepManifestNotes = true;
    const StartRun fromList = runStart(paths, QString(), {}, options);
    ManifestStream stream(true);
    for (const QString &path : qAsConst(paths))
        stream.add(path);
    const StartRun fromStream = runStart(paths, QString(), {}, options, {}, &stream);
    ASSERT_EQ(fromStream.invalidBundles.size(), fromList.invalidBundles.size());
    for (int i = 0; i < paths.size(); ++i) {
        const FileAccess::ReadFailure *listed = fromList.facts.readFailureAt(i);
        const FileAccess::ReadFailure *streamed = fromStream.facts.readFailureAt(i);
        ASSERT_EQ(streamed != nullptr, listed != nullptr) << i;
        if (listed)
            EXPECT_EQ(streamed->cause, listed->cause) << i;
    }
    ASSERT_EQ(fromStream.manifestNotes.size(), fromList.manifestNotes.size());
    for (int i = 0; i < fromList.manifestNotes.size(); ++i)
        EXPECT_EQ(fromStream.manifestNotes.at(i).file.owner,
                  fromList.manifestNotes.at(i).file.owner)
            << i;
    for (const StartRun *run : { &fromList, &fromStream }) {
        SCOPED_TRACE(run == &fromList ? "from the list" : "from the stream");
        const QList<Bundle *> bundles = run->bundles;
        ASSERT_EQ(bundles.size(), expected.size());
        for (int i = 0; i < bundles.size(); ++i) {
            const Bundle *got = bundles.at(i);
            const Bundle *want = expected.at(i).get();
            ASSERT_EQ(got->getManifestPath(), want->getManifestPath()) << i;
            EXPECT_EQ(got->getPosition(), fromList.bundles.at(i)->getPosition()) << i;
            EXPECT_EQ(got->getState(), want->getState()) << i;
            EXPECT_EQ(got->getName(), want->getName()) << i;
            EXPECT_EQ(got->getVersion(), want->getVersion()) << i;
            EXPECT_EQ(got->getType(), want->getType()) << i;
            EXPECT_EQ(got->getLibraries(), want->getLibraries()) << i;
            const QVector<DependencySpec> gotSpecs = got->getDependencies();
            const QVector<DependencySpec> wantSpecs = want->getDependencies();
            ASSERT_EQ(gotSpecs.size(), wantSpecs.size()) << i;
            for (int d = 0; d < gotSpecs.size(); ++d) {
                EXPECT_EQ(gotSpecs[d].name, wantSpecs[d].name) << i;
                EXPECT_EQ(gotSpecs[d].version, wantSpecs[d].version) << i;
                EXPECT_EQ(gotSpecs[d].kind, wantSpecs[d].kind) << i;
            }
        }
    }
}

} // namespace
