/*
 * Builds small plugin bundles on disk, loads them through the real loader and checks which library
 * files get loaded, which activator calls happen and which messages are written. A test copies
 * built libraries into a temporary folder, writes manifests beside them, reads those into Resolved
 * bundles and then runs either BundleLoader on one bundle or StartStage::activate on an ordered
 * list. The evidence comes from bundle states, QLibrary's view of a path, and a call log that the
 * test libraries leave in the shared object map. The call log also tells which of two candidate
 * files was loaded, because each recorder writes its own name. Libraries and links have to be in
 * place before loading, and a MessageCapture has to exist before a load that is expected to write
 * something.
 */
#include "ActivationStage.h"
#include "Bundle.h"
#include "BundleCallLog.h"
#include "BundleLoader.h"
#include "ManifestFormat.h"
#include "ManifestReader.h"
#include "MessageGuard.h"
#include "ServiceRegistration.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <memory>
#include <vector>

namespace {

// One bundle through the real loader, without a start's cache or guard around it.
void loadLibraries(Bundle *bundle, IServiceRegistration *registry, SharedObjectMap *sharedMap)
{
    // With the last two arguments null, the library is loaded under the exact text that
    // libraryPath gives. Tests that load this way can therefore ask isLoaded about that text,
    // while tests that go through StartStage have to ask about the canonical path.
    BundleLoader::loadLibraries(*bundle, registry, sharedMap, nullptr, nullptr);
}

// The file the loader is given for a "LoadDLL" entry of the bundle's manifest.
QString libraryPath(const Bundle *bundle, const QString &entry)
{
    return ManifestFormat::libraryPath(bundle->getManifestPath(), entry);
}

// Bundles read from real manifests in a temporary folder, next to copies of the built test
// libraries, loaded through the real loader.
class LibraryLoading : public ::testing::Test
{
protected:
    // The map holds plain pointers and does not delete them itself. This body runs before the
    // members are destroyed, so the map is still intact here.
    ~LibraryLoading() override { qDeleteAll(sharedObjects); }

    // Copies a built test library into the folder under the relative name.
    void install(const char *builtLibrary, const QString &relative)
    {
        // QFile::copy neither creates folders nor overwrites a file, so the parent folder is made
        // first and a relative name can be installed only once per test. A failed ASSERT leaves
        // just this helper; the test that called it goes on.
        const QString target = folder.filePath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(builtLibrary), target))
            << qPrintable(target);
    }

    // A bundle as it reaches loading: read from its manifest and Resolved.
    Bundle *bundle(const QString &manifest, const QString &type, const QStringList &libraries)
    {
        // The bundle's name is the manifest's file name up to its first dot, so
        // "a/one/first.manifest" gives a bundle called "first".
        const QString path = folder.write(manifest,
                                          manifestJson(QFileInfo(manifest).baseName(),
                                                       QStringLiteral("1.0.0.0"), type, libraries));
        // The vector may move its unique_ptrs as it grows, but the bundles stay where they are.
        // The raw pointers handed to tests stay valid until the fixture is destroyed.
        owned.push_back(std::make_unique<Bundle>());
        Bundle *result = owned.back().get();
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(ManifestReader::load(*result, path)) << qPrintable(path);
        result->setState(Resolved);
        return result;
    }

    // The bundle read from the manifest at the path, spelled as given, Resolved.
    Bundle *bundleFrom(const QString &manifestPath)
    {
        // Unlike bundle(), this writes no manifest, so the file must already exist. The path is
        // passed on unchanged, which lets a test read one folder under several spellings.
        owned.push_back(std::make_unique<Bundle>());
        Bundle *result = owned.back().get();
        EXPECT_TRUE(ManifestReader::load(*result, manifestPath)) << qPrintable(manifestPath);
        result->setState(Resolved);
        return result;
    }

    // The second argument names the new link and the first what it points to. Both are placed
    // under the temporary folder, and the target need not exist, so a dangling link can be made
    // too.
    void link(const QString &target, const QString &relative)
    {
        ASSERT_TRUE(QFile::link(folder.filePath(target), folder.filePath(relative)))
            << qPrintable(relative);
    }

    // The temporary QLibrary never loads anything; the answer reflects loads made elsewhere under
    // the same file name text. Another spelling of the same file counts as not loaded, and several
    // tests depend on that to tell which text the loader was given.
    static bool isLoaded(const QString &path) { return QLibrary(path).isLoaded(); }

    // True when a start handed the loader the canonical path of the file that libraryPath
    // names: the one text per file that a start uses.
    static bool loadedAsLibraryPathNames(const Bundle *bundle, const QString &entry)
    {
        // canonicalFilePath follows links and removes dots, and is empty when the file does not
        // exist. A missing file thus gives false without asking QLibrary about an empty name.
        const QString canonical = QFileInfo(libraryPath(bundle, entry)).canonicalFilePath();
        return !canonical.isEmpty() && isLoaded(canonical);
    }

    // The log is looked up in the shared object map on each call, so the list is current. Without
    // a log the result is an empty list, which reads the same as a log without entries.
    QStringList calls() const
    {
        const BundleCallLog *log = findCallLog(sharedObjects);
        return log ? log->calls : QStringList();
    }

    // Without an argument it asks for ".", which absoluteFilePath folds into the folder itself.
    // The result has no trailing separator, so tests append "/" or "//" themselves.
    QString folderPath(const QString &relative = QString()) const
    {
        return QFileInfo(folder.filePath(relative.isEmpty() ? QStringLiteral(".") : relative))
            .absoluteFilePath();
    }

    // Declared first and so destroyed last: the bundles, the map and the registry are gone before
    // the folder object is.
    TestFolder folder;
    ServiceRegistration registry;
    // Passed to each load in a test, so that all its bundles share one map and write to one call
    // log.
    SharedObjectMap sharedObjects;
    std::vector<std::unique_ptr<Bundle>> owned;
};

// second.so is never installed. The load stops there and ends LoadFailed, but first.so stays
// loaded: a failure part way does not undo what was loaded before it. third.so exists and could
// load, so finding it unloaded shows that the loop stopped.
TEST_F(LibraryLoading, OnlyLoadStopsSilentlyAtTheFirstMissingLibrary)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("first.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("third.so"));
    Bundle *b = bundle(
        QStringLiteral("b.manifest"), QStringLiteral("onlyLoad"),
        { QStringLiteral("first.so"), QStringLiteral("second.so"), QStringLiteral("third.so") });

    loadLibraries(b, &registry, &sharedObjects); // the strict handler fails on any message

    EXPECT_EQ(b->getState(), LoadFailed);
    EXPECT_TRUE(isLoaded(libraryPath(b, QStringLiteral("first.so"))));
    EXPECT_FALSE(isLoaded(libraryPath(b, QStringLiteral("third.so"))));
    EXPECT_EQ(b->getActivator(), nullptr);
    EXPECT_TRUE(calls().isEmpty());
}

// An onlyLoad bundle becomes Active without having an activator. That differs from an initialize
// bundle with no activator, which stays Initialized. The empty registry and call log show that the
// libraries' entry points were not used, although both are able to record calls.
TEST_F(LibraryLoading, OnlyLoadLoadsEveryLibraryAndCallsNothing)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("first.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("second.so"));
    Bundle *b = bundle(QStringLiteral("b.manifest"), QStringLiteral("onlyLoad"),
                       { QStringLiteral("first.so"), QStringLiteral("second.so") });

    loadLibraries(b, &registry, &sharedObjects);
    BundleLoader::startActivator(*b, nullptr);

    EXPECT_EQ(b->getState(), Active);
    EXPECT_TRUE(isLoaded(libraryPath(b, QStringLiteral("second.so"))));
    EXPECT_EQ(b->getActivator(), nullptr);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(registry.getServiceNames().isEmpty());
}

// An initialize bundle takes its activator from the first listed library and leaves the second
// alone, even though that file exists. Loading already runs the activator's initialize, which
// registers the service; its start waits for startActivator.
TEST_F(LibraryLoading, InitializeLoadsOnlyTheFirstLibrary)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("first.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("second.so"));
    Bundle *b = bundle(QStringLiteral("b.manifest"), QStringLiteral("initialize"),
                       { QStringLiteral("first.so"), QStringLiteral("second.so") });

    loadLibraries(b, &registry, &sharedObjects);

    EXPECT_EQ(b->getState(), Initialized);
    EXPECT_NE(b->getActivator(), nullptr);
    EXPECT_FALSE(isLoaded(libraryPath(b, QStringLiteral("second.so"))));
    EXPECT_EQ(calls(), QStringList({ QStringLiteral("alpha initialize") }));
    EXPECT_NE(registry.getService(QStringLiteral("alpha")), nullptr);

    BundleLoader::startActivator(*b, nullptr);
    EXPECT_EQ(b->getState(), Active);
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("alpha start") }));
}

TEST_F(LibraryLoading, LibraryPathJoinsTheManifestFolderAndTheEntry)
{
    Bundle *b = bundle(QStringLiteral("core/core.manifest"), QStringLiteral("initialize"),
                       { QStringLiteral("core.dll") });
    // The join always puts two separators between folder and entry and does not tidy the text.
    // Comparisons in these tests depend on that exact spelling.
    const QString prefix = folderPath(QStringLiteral("core")) + QLatin1String("//");

    // Neither library exists yet. The joined text comes back all the same, so libraryPath does not
    // require the file to be there. These checks have to come before the 64-bit names are written,
    // since those would then win.
    EXPECT_EQ(libraryPath(b, QStringLiteral("core.dll")), prefix + QLatin1String("core.dll"));
    EXPECT_EQ(libraryPath(b, QStringLiteral("sub/x.dll")), prefix + QLatin1String("sub/x.dll"));

    // The 64-bit name replaces the last four characters of the path, whatever they are.
    folder.write(QStringLiteral("core/core64.dll"), QByteArray());
    // Empty files are enough, because only their existence matters to libraryPath.
    folder.write(QStringLiteral("core/cor64.dll"), QByteArray());
    // This one lies in the top folder, for the one-letter entry: "core//a" without its last four
    // characters "e//a" is "cor", and adding "64.dll" gives "cor64.dll" beside the core folder
    // instead of inside it.
    folder.write(QStringLiteral("cor64.dll"), QByteArray());
    // "core.dll" loses ".dll" and becomes "core64.dll".
    EXPECT_EQ(libraryPath(b, QStringLiteral("core.dll")), prefix + QLatin1String("core64.dll"));
    // The suffix here has only three characters, so the cut takes a letter of the name as well:
    // "core.so" loses "e.so", leaving "cor", and becomes "cor64.dll".
    EXPECT_EQ(libraryPath(b, QStringLiteral("core.so")), prefix + QLatin1String("cor64.dll"));
    // An entry shorter than four characters eats into the folder's name.
    EXPECT_EQ(libraryPath(b, QStringLiteral("a")), folderPath() + QLatin1String("/cor64.dll"));
}

TEST_F(LibraryLoading, WideCandidateIsPreferredWhenItExists)
{
    // abc.so is recorder alpha; ab64.dll, the name that abc.so leads to, is recorder candidate.
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("plain/abc.so"));
    // Both folders hold the same library under the same name, so only the extra 64-bit file can
    // make the two bundles behave differently.
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("wide/abc.so"));
    install(KVX_TEST_BUNDLE_CANDIDATE, QStringLiteral("wide/ab64.dll"));
    Bundle *plain = bundle(QStringLiteral("plain/p.manifest"), QStringLiteral("initialize"),
                           { QStringLiteral("abc.so") });
    Bundle *wide = bundle(QStringLiteral("wide/w.manifest"), QStringLiteral("initialize"),
                          { QStringLiteral("abc.so") });

    // "abc.so" loses "c.so", which leaves "ab", and the existing "ab64.dll" is chosen.
    EXPECT_EQ(libraryPath(wide, QStringLiteral("abc.so")),
              folderPath(QStringLiteral("wide")) + QLatin1String("//ab64.dll"));
    loadLibraries(plain, &registry, &sharedObjects);
    loadLibraries(wide, &registry, &sharedObjects);

    EXPECT_EQ(plain->getState(), Initialized);
    EXPECT_EQ(wide->getState(), Initialized);
    // The recorder names show which file ran: alpha came from plain/abc.so, and candidate from
    // wide/ab64.dll although that manifest also says abc.so.
    EXPECT_EQ(calls(),
              QStringList(
                  { QStringLiteral("alpha initialize"), QStringLiteral("candidate initialize") }));
    EXPECT_FALSE(isLoaded(folderPath(QStringLiteral("wide")) + QLatin1String("//abc.so")));
}

// One row per kind of library that loads but yields no activator.
struct NoActivatorCase
{
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits or underscores.
    const char *name;
    const char *library;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct. Failures then show the row's name instead of its raw bytes.
void PrintTo(const NoActivatorCase &row, std::ostream *out)
{
    *out << row.name;
}

// LibraryLoading already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LibraryWithoutActivator : public LibraryLoading,
                                public ::testing::WithParamInterface<NoActivatorCase>
{
};

// A missing activator is not a load failure: the bundle reaches Initialized without a message, and
// startActivator then leaves it there instead of making it Active.
TEST_P(LibraryWithoutActivator, EndsInitializedAndIsNeverCalled)
{
    install(GetParam().library, QStringLiteral("lib.so"));
    Bundle *b = bundle(QStringLiteral("b.manifest"), QStringLiteral("initialize"),
                       { QStringLiteral("lib.so") });

    loadLibraries(b, &registry, &sharedObjects);
    EXPECT_EQ(b->getState(), Initialized);
    EXPECT_EQ(b->getActivator(), nullptr);

    BundleLoader::startActivator(*b, nullptr);
    EXPECT_EQ(b->getState(), Initialized);
    // Stricter than an empty call list: the library put nothing into the map, not even a log.
    EXPECT_TRUE(sharedObjects.isEmpty());
}

const NoActivatorCase noActivatorCases[] = {
    { "NoEntryPoint", KVX_TEST_BUNDLE_NO_ENTRY },
    { "EntryPointReturnsNull", KVX_TEST_BUNDLE_NULL_ENTRY },
};

// The lambda supplies the end of each name, for example
// Cases/LibraryWithoutActivator.EndsInitializedAndIsNeverCalled/NoEntryPoint.
INSTANTIATE_TEST_SUITE_P(Cases, LibraryWithoutActivator, ::testing::ValuesIn(noActivatorCases),
                         [](const ::testing::TestParamInfo<NoActivatorCase> &info) {
                             return std::string(info.param.name);
                         });

// Ways in which a load can fail, used both for a direct load and for a whole start.
struct FailedLoadCase
{
    const char *name;
    const char *fileContent; // null: no file at all
};

void PrintTo(const FailedLoadCase &row, std::ostream *out)
{
    *out << row.name;
}

class FailedInitializeLoad : public LibraryLoading,
                             public ::testing::WithParamInterface<FailedLoadCase>
{
};

// The expected text is not spelled out, since it depends on the platform and the Qt version. A
// second QLibrary is made to fail on the same path and its errorString serves as the reference.
TEST_P(FailedInitializeLoad, WritesTheLoaderErrorAsOneDebugMessage)
{
    if (GetParam().fileContent)
        folder.write(QStringLiteral("lib.so"), GetParam().fileContent);
    Bundle *b = bundle(QStringLiteral("b.manifest"), QStringLiteral("initialize"),
                       { QStringLiteral("lib.so") });
    // Built by hand with the double separator, so the check does not rest on libraryPath itself.
    const QString builtPath = folderPath() + QLatin1String("//lib.so");
    QLibrary reference(builtPath);
    ASSERT_FALSE(reference.load());

    // Created after the reference load and before the real one, so that the count below covers
    // just the loader's own messages.
    MessageCapture capture;
    loadLibraries(b, &registry, &sharedObjects);

    EXPECT_EQ(b->getState(), LoadFailed);
    EXPECT_EQ(b->getActivator(), nullptr);
    // An ASSERT, because front() on an empty list in the following checks would be undefined.
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(capture.messages().front().type, QtDebugMsg);
    EXPECT_EQ(capture.texts().front(), reference.errorString());
    // The loader spells the path as the system does: with backslashes on Windows.
    EXPECT_TRUE(capture.texts().front().contains(QDir::toNativeSeparators(builtPath)))
        << qPrintable(capture.texts().front());
    // Streaming a QString into qDebug() puts quotes around it by default; the message has to be
    // the bare error text.
    EXPECT_FALSE(capture.texts().front().startsWith(QLatin1Char('"')));
}

const FailedLoadCase failedLoadCases[] = {
    { "MissingFile", nullptr },
    { "NotALibrary", "this is not a shared library\n" },
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedInitializeLoad, ::testing::ValuesIn(failedLoadCases),
                         [](const ::testing::TestParamInfo<FailedLoadCase> &info) {
                             return std::string(info.param.name);
                         });

// A library built against the other Qt major would bring a second Qt Core into the process,
// which brings the process down; it is refused before the loader sees it, with one message (for
// an "initialize" bundle) saying so where the loader's would stand.
TEST_F(LibraryLoading, LibraryForTheOtherQtIsRefusedBeforeItLoads)
{
#ifndef KVX_TEST_BUNDLE_OTHER_QT
    GTEST_SKIP() << "the other Qt major is not installed, so no bundle could be built for it";
#else
    // The major version this test is not built with: 6 under Qt 5, 5 under Qt 6.
    const int otherMajor = QT_VERSION_MAJOR == 5 ? 6 : 5;
    install(KVX_TEST_BUNDLE_OTHER_QT, QStringLiteral("lib/other.so"));
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/alpha.so"));
    Bundle *initialize = bundle(QStringLiteral("i/i.manifest"), QStringLiteral("initialize"),
                                { QStringLiteral("../lib/other.so") });
    // Its first library is usable and its second is not, so the failure happens at index 1, after
    // one successful load.
    Bundle *onlyLoad
        = bundle(QStringLiteral("o/o.manifest"), QStringLiteral("onlyLoad"),
                 { QStringLiteral("../lib/alpha.so"), QStringLiteral("../lib/other.so") });
    Bundle *after = bundle(QStringLiteral("a/a.manifest"), QStringLiteral("initialize"),
                           { QStringLiteral("../lib/alpha.so") });
    const QString builtPath = libraryPath(initialize, QStringLiteral("../lib/other.so"));
    // The usable bundle comes last, so it becomes Active only if the start carries on after two
    // refusals.
    const QList<Bundle *> order { initialize, onlyLoad, after };

    MessageCapture capture;
    const Activation activation = StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(initialize->getState(), LoadFailed);
    EXPECT_EQ(onlyLoad->getState(), LoadFailed);
    EXPECT_EQ(after->getState(), Active);
    // Two bundles fail but one message appears, because an onlyLoad failure is silent.
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(capture.messages().front().type, QtDebugMsg);
    const QString message = capture.texts().front();
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("Cannot load library %1: (").arg(QDir::toNativeSeparators(builtPath))))
        << qPrintable(message);
    EXPECT_TRUE(message.contains(QStringLiteral("built for Qt %1").arg(otherMajor)))
        << qPrintable(message);
    // The returned list holds both failures, including the one that wrote nothing. Here
    // loadFailures is the only place where the onlyLoad error text can be seen.
    ASSERT_EQ(activation.loadFailures.size(), 2);
    EXPECT_EQ(activation.loadFailures.at(0).error, message);
    // The index counts within the bundle's library list: alpha.so is 0 and loaded, other.so is 1
    // and was refused.
    EXPECT_EQ(activation.loadFailures.at(1).library, 1);
    EXPECT_TRUE(activation.loadFailures.at(1).error.contains(
        QDir::toNativeSeparators(libraryPath(onlyLoad, QStringLiteral("../lib/other.so")))));
    const QString file
        = QFileInfo(folder.filePath(QStringLiteral("lib/other.so"))).canonicalFilePath();
    // Checked under both spellings, since QLibrary would not recognise a load made under the other
    // one.
    EXPECT_FALSE(isLoaded(file));
    EXPECT_FALSE(isLoaded(builtPath));
    // These calls belong to the last bundle alone; the onlyLoad bundle loaded alpha.so too but
    // does not call its entry point.
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("alpha start") }));
#endif
}

TEST_F(LibraryLoading, FailedLoadDoesNotStopTheBundlesAfterIt)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("alpha.so"));
    install(KVX_TEST_BUNDLE_BETA, QStringLiteral("beta.so"));
    Bundle *broken = bundle(QStringLiteral("broken.manifest"), QStringLiteral("initialize"),
                            { QStringLiteral("missing.so") });
    Bundle *alpha = bundle(QStringLiteral("alpha.manifest"), QStringLiteral("initialize"),
                           { QStringLiteral("alpha.so") });
    Bundle *beta = bundle(QStringLiteral("beta.manifest"), QStringLiteral("initialize"),
                          { QStringLiteral("beta.so") });
    // beta requires the broken bundle too: its state is not looked at.
    beta->linkTo(broken, Required);
    beta->linkTo(alpha, Required);
    // activate follows this order in both rounds, first for initialize and then for start. The
    // test supplies the order itself, with alpha ahead of beta, whose start uses alpha.
    const QList<Bundle *> order { broken, alpha, beta };

    MessageCapture capture;
    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(broken->getState(), LoadFailed);
    EXPECT_EQ(alpha->getState(), Active);
    EXPECT_EQ(beta->getState(), Active);
    // Every activator is initialised before any is started.
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("beta initialize"),
                            QStringLiteral("alpha start"), QStringLiteral("beta start"),
                            QStringLiteral("beta uses alpha") }));
}

// A start hands the loader one text per library file, however many manifest folders name it
// and by whatever relative path.
TEST_F(LibraryLoading, StartLoadsOneFileNamedThroughDifferentRelativePaths)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/shared.so"));
    // From a/one two steps up reach the top folder, from b one step does, so all three entries
    // lead to lib/shared.so.
    const QString deepEntry = QStringLiteral("../../lib/shared.so");
    const QString nearEntry = QStringLiteral("../lib/shared.so");
    const QString dottedEntry = QStringLiteral("./../lib/shared.so");
    Bundle *first = bundle(QStringLiteral("a/one/first.manifest"), QStringLiteral("initialize"),
                           { deepEntry });
    Bundle *second
        = bundle(QStringLiteral("b/second.manifest"), QStringLiteral("initialize"), { nearEntry });
    // Being onlyLoad, it shares the file but adds no calls, which is why the log below holds two
    // initialize calls for three bundles.
    Bundle *third
        = bundle(QStringLiteral("b/third.manifest"), QStringLiteral("onlyLoad"), { dottedEntry });
    const QList<Bundle *> order { first, second, third };

    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(first->getState(), Active);
    EXPECT_EQ(second->getState(), Active);
    EXPECT_EQ(third->getState(), Active);
    // One library image: the second activator finds the service name already taken.
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("alpha initialize"),
                            QStringLiteral("alpha cannot register"), QStringLiteral("alpha start"),
                            QStringLiteral("alpha start") }));
    EXPECT_TRUE(
        isLoaded(QFileInfo(folder.filePath(QStringLiteral("lib/shared.so"))).canonicalFilePath()));
    // The same file is in memory, but these texts were never given to QLibrary, so they count as
    // not loaded. A true here would mean that a bundle had loaded under its own spelling.
    EXPECT_FALSE(isLoaded(libraryPath(first, deepEntry)));
    EXPECT_FALSE(isLoaded(libraryPath(second, nearEntry)));
    EXPECT_FALSE(isLoaded(libraryPath(third, dottedEntry)));
    // libraryPath still gives the path as built.
    EXPECT_EQ(libraryPath(first, deepEntry),
              folderPath(QStringLiteral("a/one")) + QLatin1String("//") + deepEntry);
}

#ifndef Q_OS_WIN
TEST_F(LibraryLoading, StartFollowsParentFoldersThroughLinksAsTheLoaderDoes)
{
    // link -> deep/real, so link/.. is deep, not the folder that holds link.
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("deep/lib/x.so"));
    // The decoy: removing "link/.." from the text leads to this file, and gamma would then appear
    // in the log instead of alpha.
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("lib/x.so"));
    folder.mkdir(QStringLiteral("deep/real"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("deep/real")),
                            folder.filePath(QStringLiteral("link"))));
    // The manifest is written through the link and lands in deep/real. The system resolves
    // link/../lib/x.so to deep/lib/x.so.
    Bundle *b = bundle(QStringLiteral("link/b.manifest"), QStringLiteral("initialize"),
                       { QStringLiteral("../lib/x.so") });
    const QList<Bundle *> order { b };

    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(b->getState(), Active);
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("alpha start") }));
}
#else
// Defined under the same name, so that on Windows the test is reported as skipped instead of being
// absent.
TEST_F(LibraryLoading, StartFollowsParentFoldersThroughLinksAsTheLoaderDoes)
{
    GTEST_SKIP() << "Windows takes \"..\" off a path's text before it follows links, so there "
                    "every entry goes the general route (LibraryLocator_qt.cpp)";
}
#endif

class FailedLoadInStart : public LibraryLoading,
                          public ::testing::WithParamInterface<FailedLoadCase>
{
};

// A start works with canonical paths, yet the error has to name the path built from the manifest
// folder and the entry. The expected text again comes from a reference QLibrary given that path.
TEST_P(FailedLoadInStart, MessageNamesThePathAsBuilt)
{
    if (GetParam().fileContent)
        folder.write(QStringLiteral("lib/lib.so"), GetParam().fileContent);
    const QString initializeEntry = QStringLiteral("../../lib/lib.so");
    Bundle *initialize = bundle(QStringLiteral("a/one/i.manifest"), QStringLiteral("initialize"),
                                { initializeEntry });
    Bundle *onlyLoad = bundle(QStringLiteral("c/o.manifest"), QStringLiteral("onlyLoad"),
                              { QStringLiteral("../lib/lib.so") });
    const QString builtPath = libraryPath(initialize, initializeEntry);
    // Makes sure the built path still contains its unresolved steps. Were it already tidied, the
    // final check could not tell it from a canonical path.
    ASSERT_TRUE(builtPath.contains(QLatin1String("//../../lib/lib.so"))) << qPrintable(builtPath);
    QLibrary reference(builtPath);
    ASSERT_FALSE(reference.load());
    // The silent bundle meets the bad library first. The initialize bundle after it still has to
    // report the failure, and with its own path.
    const QList<Bundle *> order { onlyLoad, initialize };

    MessageCapture capture;
    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(onlyLoad->getState(), LoadFailed);
    EXPECT_EQ(initialize->getState(), LoadFailed);
    // The onlyLoad failure writes nothing; the initialize one its loader's error.
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(capture.messages().front().type, QtDebugMsg);
    EXPECT_EQ(capture.texts().front(), reference.errorString());
    EXPECT_TRUE(capture.texts().front().contains(QDir::toNativeSeparators(builtPath)))
        << qPrintable(capture.texts().front());
}

// Applies to each TEST_P of this fixture, including the one defined below it: two rows and two
// tests make four cases.
INSTANTIATE_TEST_SUITE_P(Cases, FailedLoadInStart, ::testing::ValuesIn(failedLoadCases),
                         [](const ::testing::TestParamInfo<FailedLoadCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_P(FailedLoadInStart, EveryBundleNamingTheLibraryFailsWithItsOwnMessage)
{
    if (GetParam().fileContent)
        folder.write(QStringLiteral("lib/lib.so"), GetParam().fileContent);
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/alpha.so"));
    const QString deep = QStringLiteral("../../lib/lib.so");
    // The same folder and entry twice, another folder, and a bundle that loads between them.
    Bundle *first
        = bundle(QStringLiteral("a/one/i.manifest"), QStringLiteral("initialize"), { deep });
    Bundle *second
        = bundle(QStringLiteral("a/one/j.manifest"), QStringLiteral("initialize"), { deep });
    Bundle *loading = bundle(QStringLiteral("a/one/k.manifest"), QStringLiteral("initialize"),
                             { QStringLiteral("../../lib/alpha.so") });
    Bundle *near = bundle(QStringLiteral("b/n.manifest"), QStringLiteral("initialize"),
                          { QStringLiteral("../lib/lib.so") });
    Bundle *onlyLoad
        = bundle(QStringLiteral("c/o.manifest"), QStringLiteral("onlyLoad"),
                 { QStringLiteral("../lib/alpha.so"), QStringLiteral("../lib/lib.so") });
    // Collected in start order, and before the capture begins, so the list can be compared as a
    // whole with the captured messages.
    QStringList expected;
    for (const Bundle *b : { first, second, near }) {
        // value(0) gives an empty string for a bundle without libraries, where at(0) would assert.
        QLibrary reference(libraryPath(b, b->getLibraries().value(0)));
        ASSERT_FALSE(reference.load());
        expected.append(reference.errorString());
    }
    const QList<Bundle *> order { first, second, loading, near, onlyLoad };

    MessageCapture capture;
    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(first->getState(), LoadFailed);
    EXPECT_EQ(second->getState(), LoadFailed);
    EXPECT_EQ(loading->getState(), Active);
    EXPECT_EQ(near->getState(), LoadFailed);
    EXPECT_EQ(onlyLoad->getState(), LoadFailed);
    // Equality covers number, order and text: three initialize failures, nothing from the onlyLoad
    // bundle. The first two texts are alike because folder and entry are the same.
    EXPECT_EQ(capture.texts(), expected);
    // The third bundle reaches the same file from another folder. An error reused from the first
    // bundle would carry the a/one path and fail here.
    EXPECT_TRUE(expected.at(2).contains(
        QDir::toNativeSeparators(libraryPath(near, QStringLiteral("../lib/lib.so")))));
}

// Bundles that name one file, from one folder or from several, share its load and still get
// their own activators; the 64-bit name is looked for from each folder.
TEST_F(LibraryLoading, StartLoadsEachFileOnceAndCallsEveryEntryPoint)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/shared.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("plain/abc.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("wide/abc.so"));
    install(KVX_TEST_BUNDLE_CANDIDATE, QStringLiteral("wide/ab64.dll"));
    // The table order is the start order, and the index links each row to its bundle in the checks
    // further down.
    struct Row
    {
        const char *manifest;
        const char *type;
        const char *entry;
    };
    const Row rows[] = {
        // Loaded first without its entry point being looked up.
        { "o/o.manifest", "onlyLoad", "../lib/shared.so" },
        { "a/one/first.manifest", "initialize", "../../lib/shared.so" },
        { "a/one/second.manifest", "initialize", "../../lib/shared.so" },
        { "wide/w.manifest", "initialize", "abc.so" },
        { "plain/p.manifest", "initialize", "abc.so" },
        { "plain/q.manifest", "initialize", "../wide/abc.so" },
    };
    QList<Bundle *> bundles;
    for (const Row &row : rows)
        bundles.append(bundle(QString::fromLatin1(row.manifest), QString::fromLatin1(row.type),
                              { QString::fromLatin1(row.entry) }));
    const QList<Bundle *> order = bundles;

    StartStage::activate(order, {}, &registry, &sharedObjects);

    for (int i = 0; i < bundles.size(); ++i) {
        SCOPED_TRACE(rows[i].manifest);
        EXPECT_EQ(bundles.at(i)->getState(), Active);
        EXPECT_TRUE(loadedAsLibraryPathNames(bundles.at(i), QString::fromLatin1(rows[i].entry)));
    }
    // Written with one separator, as in a canonical path. A start does not load under the "//"
    // spelling, so asking for that would prove nothing.
    EXPECT_FALSE(isLoaded(folderPath(QStringLiteral("wide")) + QLatin1String("/abc.so")));
    // The onlyLoad bundle adds no line. first and second each initialise alpha, and the later one
    // finds the name taken. w gets wide/ab64.dll, so candidate; p has no 64-bit file beside it, so
    // gamma; q reaches wide/ab64.dll through "../wide/abc.so", so candidate again, its name taken
    // too. The start calls follow in the same order.
    EXPECT_EQ(calls(),
              QStringList(
                  { QStringLiteral("alpha initialize"), QStringLiteral("alpha initialize"),
                    QStringLiteral("alpha cannot register"), QStringLiteral("candidate initialize"),
                    QStringLiteral("gamma initialize"), QStringLiteral("candidate initialize"),
                    QStringLiteral("candidate cannot register"), QStringLiteral("alpha start"),
                    QStringLiteral("alpha start"), QStringLiteral("candidate start"),
                    QStringLiteral("gamma start"), QStringLiteral("candidate start") }));
}

// One manifest folder spelled in several ways: each bundle loads the file that libraryPath
// names for it. s/lib/x.so is there to catch a folder taken from the text as it stands.
TEST_F(LibraryLoading, StartFindsEachManifestFolderAsLibraryPathDoes)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/x.so"));
    // An example of the trap: for the folder "s/.", letting the entry's ".." remove only the "."
    // leaves "s", and the result would be s/lib/x.so.
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("s/lib/x.so"));
    // One spelling goes through s/t/.., which the file system can follow only if s/t exists.
    folder.mkdir(QStringLiteral("s/t"));
    const QString entry = QStringLiteral("../lib/x.so");
    const QString root = folderPath();
    QStringList spellings;
    // The files are written under their plain names and read back below under the other spellings,
    // hence bundleFrom instead of bundle.
    for (const char *name : { "b1", "b2", "b3", "b4", "b5" })
        folder.write(QStringLiteral("s/%1.manifest").arg(QLatin1String(name)),
                     manifestJson(QLatin1String(name), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("initialize"), { entry }));
    // In order: plain, with a "." step, with a doubled separator, with a ".." step, and relative
    // to the current directory.
    spellings << root + QLatin1String("/s/b1.manifest") << root + QLatin1String("/s/./b2.manifest")
              << root + QLatin1String("/s//b3.manifest")
              << root + QLatin1String("/s/t/../b4.manifest")
              << QDir::current().relativeFilePath(root + QLatin1String("/s/b5.manifest"));
    QList<Bundle *> bundles;
    for (const QString &spelling : qAsConst(spellings))
        bundles.append(bundleFrom(spelling));
    const QList<Bundle *> order = bundles;

    StartStage::activate(order, {}, &registry, &sharedObjects);

    for (const Bundle *b : qAsConst(bundles)) {
        SCOPED_TRACE(qPrintable(b->getManifestPath()));
        EXPECT_EQ(b->getState(), Active);
        // Whatever the spelling, libraryPath gives one text, with the manifest's folder made
        // absolute and tidied. The entry's own ".." stays in it.
        EXPECT_EQ(libraryPath(b, entry), root + QLatin1String("/s//") + entry);
        EXPECT_TRUE(loadedAsLibraryPathNames(b, entry));
    }
    // One initialize per bundle, even though the five share a single loaded file.
    EXPECT_EQ(calls().count(QStringLiteral("alpha initialize")), 5);
    EXPECT_FALSE(calls().contains(QStringLiteral("gamma initialize")));
}

#ifndef Q_OS_WIN
// Library entries that climb out of their folder, through links, against the file that
// libraryPath names: the start loads that very file, through its canonical path. The folder
// holds deep/real with link, inner and rel (a relative link) -> deep/real, link2 -> link,
// deep/lib/x.so (alpha) and lib/x.so (gamma), so a ".." taken on the text instead of the file
// system loads gamma.
struct LinkedEntryCase
{
    const char *name;
    const char *manifest;
    const char *entry;
    // The name the expected library writes to the log: "alpha" stands for the calls "alpha
    // initialize" and "alpha start".
    const char *recorder;
};

void PrintTo(const LinkedEntryCase &row, std::ostream *out)
{
    *out << row.name;
}

class LinkedEntry : public LibraryLoading, public ::testing::WithParamInterface<LinkedEntryCase>
{
};

TEST_P(LinkedEntry, StartLoadsTheFileLibraryPathNames)
{
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("deep/lib/x.so"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("lib/x.so"));
    // There is no deep/lib/abc.so beside it, so the 64-bit name is accepted even when the file the
    // entry names is missing.
    install(KVX_TEST_BUNDLE_CANDIDATE, QStringLiteral("deep/lib/ab64.dll"));
    install(KVX_TEST_BUNDLE_GAMMA, QStringLiteral("lib/abc.so"));
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("lib/xyz.so"));
    // For "m//../a.s" the cut takes "/a.s" and reaches into the step before it: the candidate
    // would be "m//..64.dll", which does not exist, so a.s itself is loaded.
    install(KVX_TEST_BUNDLE_ALPHA, QStringLiteral("a.s"));
    folder.mkdir(QStringLiteral("deep/real"));
    folder.mkdir(QStringLiteral("m/n"));
    link(QStringLiteral("deep/real"), QStringLiteral("link"));
    link(QStringLiteral("deep/real"), QStringLiteral("inner"));
    link(QStringLiteral("link"), QStringLiteral("link2"));
    folder.mkdir(QStringLiteral("deep/real/sub"));
    // Calls QFile::link directly because the helper would put the folder in front of the target.
    // The text "deep/real" is read from the folder that holds the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("deep/real"), folder.filePath(QStringLiteral("rel"))));
    link(QStringLiteral("lib/x.so"), QStringLiteral("alias.so"));
    // The target is never created. An existence check follows the link and finds nothing, so
    // xyz.so is loaded although an entry called xy64.dll is in the folder.
    link(QStringLiteral("lib/nothing.dll"), QStringLiteral("lib/xy64.dll"));
    // "@" stands for the folder's own path without its leading separator.
    QString entry = QString::fromLatin1(GetParam().entry);
    // The table is constant and cannot know the temporary folder. For a folder /tmp/x the "@"
    // becomes "tmp/x", so the climb to the root is followed by a way back down to lib/x.so.
    entry.replace(QLatin1Char('@'), folderPath().mid(1));
    Bundle *b
        = bundle(QString::fromLatin1(GetParam().manifest), QStringLiteral("initialize"), { entry });
    const QList<Bundle *> order { b };

    StartStage::activate(order, {}, &registry, &sharedObjects);

    EXPECT_EQ(b->getState(), Active);
    EXPECT_TRUE(loadedAsLibraryPathNames(b, entry)) << qPrintable(libraryPath(b, entry));
    EXPECT_EQ(calls(),
              QStringList({ QLatin1String(GetParam().recorder) + QLatin1String(" initialize"),
                            QLatin1String(GetParam().recorder) + QLatin1String(" start") }));
}

// Traces of two rows: link/sub is deep/real/sub, two steps up is deep, so "../../lib/x.so" is
// deep/lib/x.so, alpha. From m, "../inner/.." goes through deep/real back to deep, which gives
// alpha again. Where no link is followed by a "..", the text and the file system agree, and
// lib/x.so gives gamma.
const LinkedEntryCase linkedEntryCases[] = {
    { "ThroughALinkedFolder", "link/b.manifest", "../lib/x.so", "alpha" },
    { "ThroughALinkedParent", "link/sub/b.manifest", "../../lib/x.so", "alpha" },
    { "ThroughALinkToALink", "link2/b.manifest", "../lib/x.so", "alpha" },
    { "ThroughARelativeLink", "rel/b.manifest", "../lib/x.so", "alpha" },
    { "LinkInsideTheEntry", "m/b.manifest", "../inner/../lib/x.so", "alpha" },
    { "DotsAndDoubleSeparators", "m/n/b.manifest", ".//..//../lib/x.so", "gamma" },
    { "LibraryIsALink", "m/b.manifest", "../alias.so", "gamma" },
    { "WideNameThroughALinkedFolder", "link/w.manifest", "../lib/abc.so", "candidate" },
    { "WideNameIsADanglingLink", "m/b.manifest", "../lib/xyz.so", "alpha" },
    { "TooShortAfterItsSteps", "m/b.manifest", "../a.s", "alpha" },
    // A ".." at the root stays there, however many follow.
    { "ClimbsAboveTheRoot", "m/b.manifest",
      "../../../../../../../../../../../../../../../../../../../../../../../../@/lib/x.so",
      "gamma" },
    { "ClimbsOneStepFurther", "m/b.manifest",
      "../../../../../../../../../../../../../../../../../../../../../../../../../@/lib/x.so",
      "gamma" },
};

INSTANTIATE_TEST_SUITE_P(Cases, LinkedEntry, ::testing::ValuesIn(linkedEntryCases),
                         [](const ::testing::TestParamInfo<LinkedEntryCase> &info) {
                             return std::string(info.param.name);
                         });
#else
// A plain TEST, since the fixture and its table are not compiled on Windows; one skipped test
// stands in for all the rows.
TEST(LinkedEntry, StartLoadsTheFileLibraryPathNames)
{
    GTEST_SKIP() << "Windows takes \"..\" off a path's text before it follows links, so there "
                    "every entry goes the general route (LibraryLocator_qt.cpp)";
}
#endif

} // namespace
