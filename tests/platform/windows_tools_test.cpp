// Windows tools are started by their full path in the Windows folder, never found through the
// search path (where a planted reg.exe in the working directory would win).
#include <gtest/gtest.h>

#include "core/core_manager.h"
#include "desktop/windows_system_proxy.h"
#include "fake_process_runner.h"
#include "platform/errors.h"
#include "platform/windows_tools.h"
#include "profile/dns_suffixes.h"
#include "run_task.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

TEST(WindowsTools, ToolsLiveInTheWindowsFolder) {
    // Off Windows the folder is the usual one; on Windows the system names it.
    EXPECT_EQ(WindowsTools::systemRoot(), QStringLiteral("C:\\Windows"));
    EXPECT_EQ(WindowsTools::reg(), QStringLiteral("C:\\Windows\\System32\\reg.exe"));
    EXPECT_EQ(WindowsTools::schtasks(), QStringLiteral("C:\\Windows\\System32\\schtasks.exe"));
    EXPECT_EQ(WindowsTools::taskkill(), QStringLiteral("C:\\Windows\\System32\\taskkill.exe"));
    EXPECT_EQ(WindowsTools::powershell(),
              QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
}

// Every Windows caller, run through the recording runner: the system proxy, the DNS suffix
// detection and the stale-core check.
TEST(WindowsTools, EveryWindowsCallerStartsToolsByFullPath) {
    auto runner = std::make_shared<FakeProcessRunner>();
    runner->on(WindowsTools::reg(), {}, FakeProcessRunner::exited(0));
    runner->on(WindowsTools::powershell(), {}, FakeProcessRunner::exited(0));

    WindowsSystemProxy proxy(runner, [] {});
    runTask(proxy.enable(7890, {}, true));
    runTask(proxy.disableIfPointingTo(7890));
    runTask(LanBypass::detectWindowsDnsSuffixes(runner));
    TempDataDir data;
    data.write(QStringLiteral("core.pid"), "4242");
    // The stale check only runs when there is a core it could recognise.
    TempDataDir exe;
    exe.write(CoreManager::coreExecutableName(), "core");
    CoreManagerOptions options;
    options.executableDir = exe.path();
    options.processRunner = runner;
    options.staleStrategy = CoreManagerOptions::StaleStrategy::windows;
    CoreManager core(options);
    runTask(core.killStale(data.path()));

    QSet<QString> programs;
    for (const auto& call : runner->calls)
        programs.insert(call.program);
    EXPECT_EQ(programs, (QSet<QString>{WindowsTools::reg(), WindowsTools::powershell()}));
    EXPECT_EQ(runner->callsOf(WindowsTools::reg()).size(), 3 + 2 + 5); // adds, queries, DNS values
    EXPECT_EQ(runner->callsOf(WindowsTools::powershell()).size(), 2);  // adapters; the stale check
}

} // namespace
