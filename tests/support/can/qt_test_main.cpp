// The CAN backends (Qt SerialBus, the virtual bus) are stopped by the
// QCoreApplication's destructor, as in the programs that use them; the
// tests themselves need no event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
