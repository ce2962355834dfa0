#include <QStandardPaths>
#include <gtest/gtest.h>

#ifdef KARVI_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    // No test ever touches the real user's files.
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}
