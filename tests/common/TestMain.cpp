#include "MessageGuard.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    installStrictMessageHandler();
    return RUN_ALL_TESTS();
}
