// The start trace: silent unless its category is enabled, one line per stage when it is.

#include "MessageGuard.h"
#include "TestFiles.h"

#include "FrameWork.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace {

// Makes the same start twice, first with the category off and then with it on, so the setting
// alone accounts for the difference in output.
TEST(StartLog, SilentByDefaultAndOneLinePerStageWhenEnabled)
{
    TestFolder folder;
    // Neither the library nor the dependency exists, yet all six stages are still expected to log.
    folder.write(QStringLiteral("a.manifest"),
                 manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad"), { QStringLiteral("none.so") },
                              { { QStringLiteral("Missing"), QStringLiteral("1.~.~.~") } }));
    {
        // The strict handler fails the test on any message.
        FrameWork framework;
        framework.addBundleFolders({ folder.path() });
        framework.start();
    }

    // Filter rules apply to the whole process, not to one framework.
    QLoggingCategory::setFilterRules(QStringLiteral("kvx.start.debug=true"));
    QList<MessageCapture::Message> messages;
    {
        MessageCapture capture;
        FrameWork framework;
        framework.addBundleFolders({ folder.path() });
        framework.start();
        // Copied out before the capture goes out of scope.
        messages = capture.messages();
    }
    // Resets the rules before the checks, so that a failed assertion can't leave the category
    // enabled for later tests.
    QLoggingCategory::setFilterRules(QString());

    QStringList texts;
    for (const MessageCapture::Message &message : messages) {
        EXPECT_EQ(message.category, QStringLiteral("kvx.start"));
        EXPECT_EQ(message.type, QtDebugMsg);
        texts.append(message.text);
    }
    // Must stop the test on a mismatch, because the loop below reads positions 0 to 5.
    ASSERT_EQ(texts.size(), 6) << qPrintable(texts.join(QLatin1Char('\n')));
    const QStringList stages = { QStringLiteral("start:"),
                                 QStringLiteral("loadBundles:"),
                                 QStringLiteral("resolveDependencies:"),
                                 QStringLiteral("selectVersions:"),
                                 QStringLiteral("orderStartList:"),
                                 QStringLiteral("activateBundles:") };
    for (int i = 0; i < stages.size(); ++i)
        EXPECT_TRUE(texts.at(i).startsWith(stages.at(i))) << qPrintable(texts.at(i));
    EXPECT_TRUE(texts.at(0).contains(QStringLiteral("1 manifests")));
}

} // namespace
