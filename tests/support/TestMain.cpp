#include "support/ConfigGuard.h"

#include <QApplication>
#include <gtest/gtest.h>

// Every test program gets a real (offscreen) application object, since configuration, themes
// and widgets need one; the isolating launcher has already pointed HOME and TMPDIR elsewhere.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ConfigRestorer);
    return RUN_ALL_TESTS();
}
