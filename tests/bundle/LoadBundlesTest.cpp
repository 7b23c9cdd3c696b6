#include "Bundle.h"
#include "BundleManager.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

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
    BundleManager manager(nullptr, nullptr);
    manager.setManifestPaths(
        { first, folder.filePath(QStringLiteral("missing.manifest")), invalid, third, first });
    manager.loadBundles();
    const QList<Bundle *> bundles = manager.getBundles();
    ASSERT_EQ(bundles.size(), 3);
    EXPECT_EQ(bundles[0]->getName(), QStringLiteral("First"));
    EXPECT_EQ(bundles[1]->getName(), QStringLiteral("Third"));
    EXPECT_EQ(bundles[2]->getName(), QStringLiteral("First"));
    EXPECT_NE(bundles[0], bundles[2]);
    for (Bundle *bundle : bundles)
        EXPECT_EQ(bundle->getState(), Parsed);
    EXPECT_EQ(bundles[1]->getManifestPath(), third);
}

} // namespace
