#include "MessageGuard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's classes may count on an application object: QProcess on Windows feeds a child's
    // standard input through a timer, which needs one.
    QCoreApplication application(argc, argv);
    installStrictMessageHandler();
    return RUN_ALL_TESTS();
}
