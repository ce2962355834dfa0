#include <QStandardPaths>
#include <csignal>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef KARVI_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// A crash (also one after the last test, while the process ends) leaves its stack in the test's
// output, where a run on another machine keeps it.
void printStackAndDie(int signal) {
    static const char title[] = "\n*** crashed; stack (addr2line -e <binary> turns offsets into lines):\n";
    (void)!write(STDERR_FILENO, title, sizeof title - 1);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int main(int argc, char** argv) {
    void* warm[1];
    backtrace(warm, 1); // loads what backtrace() needs now, not inside the handler
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT})
        std::signal(signal, printStackAndDie);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    // No test ever touches the real user's files.
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}
