/*
 * Checks the Windows and GNOME system-proxy switchers by giving them a FakeProcessRunner that
 * records each reg or gsettings call and answers with canned results, then comparing the recorded
 * argument lists in order. The Windows fixture also appends the refresh callback to the same
 * events list, so a test can see that the refresh happened and how often. The two
 * disableIfPointingTo tables feed stored settings in through canned query answers. For each case
 * they check both the returned flag and whether a switch-off write followed.
 */
#include <gtest/gtest.h>

#include "desktop/gnome_system_proxy.h"
#include "desktop/windows_system_proxy.h"
#include "fake_process_runner.h"
#include "platform/errors.h"
#include "platform/windows_tools.h"
#include "run_task.h"

using test_support::runTask;

namespace {

// Shared by regAdd and the query stubs, so expected and stubbed calls use the same registry path
// the proxy reports.
QString key() {
    return WindowsSystemProxy::registryKey();
}

// What "reg query" prints for one value, with Windows line ends.
QByteArray regQueryOutput(const char* name, const char* type, const char* data) {
    // The value line is indented by four blanks, and its fields are separated by four blanks. For
    // example, name ProxyEnable, type REG_DWORD and data 0x1 give "    ProxyEnable    REG_DWORD
    // 0x1". parseRegQuery has to pick the data out after the name and type.
    return QByteArray("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                      "Settings\r\n    ") +
           name + "    " + type + "    " + data + "\r\n\r\n";
}

// The exact argument list expected for one registry write: key, /v name, /t type, /d data, then
// /f, which lets reg overwrite an existing value without prompting.
QStringList regAdd(const QString& name, const QString& type, const QString& data) {
    return {QStringLiteral("add"), key(), QStringLiteral("/v"), name, QStringLiteral("/t"), type,
            QStringLiteral("/d"),  data,  QStringLiteral("/f")};
}

// Each test or case builds a fresh fixture, so recorded calls and events never carry over between
// cases.
struct WindowsFixture {
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    QStringList events; // reg calls and the WinInet refresh, in order
    // Members initialise in declaration order, so the lambda captures a constructed events list
    // and the proxy shares the runner the test inspects.
    WindowsSystemProxy proxy{runner, [this] { events << QStringLiteral("refresh"); }};

    WindowsFixture() {
        // Every reg add succeeds by default. The missing-tool case depends on a later rule for the
        // same prefix taking over, because it expects a throw.
        runner->on(WindowsTools::reg(), {QStringLiteral("add")}, FakeProcessRunner::exited(0));
    }
    // Stubs the two queries disableIfPointingTo reads, each answered the way reg prints it. The
    // data is passed through verbatim, so an empty server gives a value line with no data.
    void registry(const char* enable, const char* server) {
        runner->on(WindowsTools::reg(),
                   {QStringLiteral("query"), key(), QStringLiteral("/v"), QStringLiteral("ProxyEnable")},
                   FakeProcessRunner::exited(0, regQueryOutput("ProxyEnable", "REG_DWORD", enable)));
        runner->on(WindowsTools::reg(),
                   {QStringLiteral("query"), key(), QStringLiteral("/v"), QStringLiteral("ProxyServer")},
                   FakeProcessRunner::exited(0, regQueryOutput("ProxyServer", "REG_SZ", server)));
    }
    // Keeps only the add calls, in call order, and drops queries, so the case counts measure
    // writes alone.
    QList<QStringList> adds() const {
        QList<QStringList> out;
        for (const auto& call : runner->callsOf(WindowsTools::reg()))
            if (call.arguments.value(0) == QStringLiteral("add"))
                out << call.arguments;
        return out;
    }
};

TEST(WindowsSystemProxy, EnableWritesServerAndOverrideThenRefreshes) {
    WindowsFixture f;
    // LAN bypass is off here, so the override is the fixed localhost entries, then <local>, then
    // the caller's hosts in the order given.
    runTask(f.proxy.enable(7890, {QStringLiteral("corp.example"), QStringLiteral("*.corp.example")}, false));
    const auto adds = f.adds();
    ASSERT_EQ(adds.size(), 3);
    EXPECT_EQ(adds[0],
              regAdd(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1")));
    EXPECT_EQ(adds[1], regAdd(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                              QStringLiteral("127.0.0.1:7890")));
    EXPECT_EQ(adds[2], regAdd(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"),
                              QStringLiteral("localhost;127.*;<local>;corp.example;*.corp.example")));
    // Exactly one refresh follows the three writes.
    EXPECT_EQ(f.events, QStringList{QStringLiteral("refresh")});

    // A second fixture with LAN bypass on. Argument 7 of the third add is the /d data, which must
    // equal lanList; its two ends are pinned below.
    WindowsFixture lan;
    runTask(lan.proxy.enable(7689, {}, true));
    EXPECT_EQ(lan.adds()[2].value(7), SystemProxy::lanList());
    EXPECT_TRUE(SystemProxy::lanList().startsWith(QStringLiteral("localhost;127.*;10.*;172.16.*;")));
    EXPECT_TRUE(SystemProxy::lanList().endsWith(QStringLiteral("172.31.*;192.168.*;<local>")));
}

TEST(WindowsSystemProxy, DisableWritesOnlyProxyEnableAndFailsOnlyWithoutTheTool) {
    WindowsFixture f;
    // Disabling writes only ProxyEnable=0 and leaves ProxyServer and ProxyOverride as they were.
    runTask(f.proxy.disable());
    EXPECT_EQ(f.adds(), QList<QStringList>{regAdd(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
                                                  QStringLiteral("0"))});
    EXPECT_EQ(f.events, QStringList{QStringLiteral("refresh")});

    // A reg that runs but fails (policy) goes unnoticed; a reg that cannot run is an error.
    WindowsFixture refused;
    // Replaces the default add rule: reg starts but exits 1.
    refused.runner->on(WindowsTools::reg(), {QStringLiteral("add")}, FakeProcessRunner::exited(1));
    EXPECT_NO_THROW(runTask(refused.proxy.enable(7689, {}, true)));
    // The refresh still runs after refused writes.
    EXPECT_EQ(refused.events, QStringList{QStringLiteral("refresh")});
    WindowsFixture missing;
    // notStarted models a reg binary that cannot be launched; disable has to surface that as an
    // exception.
    missing.runner->on(WindowsTools::reg(), {QStringLiteral("add")}, FakeProcessRunner::notStarted());
    EXPECT_THROW(runTask(missing.proxy.disable()), KarviException);
}

TEST(WindowsSystemProxy, DisableIfPointingToOnlyOurPort) {
    // Stored ProxyEnable and ProxyServer pairs, all checked against port 7689. switchedOff is both
    // the expected result and whether the single ProxyEnable=0 write happens.
    const struct {
        const char* enable;
        const char* server;
        bool switchedOff;
    } cases[] = {
        {"0x1", "127.0.0.1:7689", true},
        {"0x1", "localhost:7689", true},
        {"0x1", "http=127.0.0.1:7689;https=127.0.0.1:7689;socks=127.0.0.1:7689", true},
        {"0x0", "127.0.0.1:7689", false}, // not on
        {"0x1", "127.0.0.1:8080", false}, // another program's port
        {"0x1", "127.0.0.1:76890", false},
        {"0x1", "10.0.0.1:7689", false},
        {"0x1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enable) + " " + c.server);
        WindowsFixture f;
        f.registry(c.enable, c.server);
        EXPECT_EQ(runTask(f.proxy.disableIfPointingTo(7689)), c.switchedOff);
        EXPECT_EQ(f.adds().size(), c.switchedOff ? 1 : 0);
    }
    WindowsFixture noTool;
    // The empty prefix makes every reg call unstartable. The failed query is then reported as
    // false rather than thrown.
    noTool.runner->on(WindowsTools::reg(), {}, FakeProcessRunner::notStarted());
    EXPECT_FALSE(runTask(noTool.proxy.disableIfPointingTo(7689)));
}

TEST(WindowsSystemProxy, RegQueryParsing) {
    // Runs of blanks inside the data collapse to one: "a b   c;<local>" parses as "a b c;<local>".
    EXPECT_EQ(WindowsSystemProxy::parseRegQuery(
                  QString::fromLatin1(regQueryOutput("ProxyOverride", "REG_SZ", "a b   c;<local>")),
                  QStringLiteral("ProxyOverride")),
              QStringLiteral("a b c;<local>"));
    // Output with no value line gives an empty string.
    EXPECT_EQ(WindowsSystemProxy::parseRegQuery(QStringLiteral("ERROR: value not found\r\n"),
                                                QStringLiteral("ProxyServer")),
              QString());
    // A value line with a name and type but no data also gives an empty string.
    EXPECT_EQ(WindowsSystemProxy::parseRegQuery(QStringLiteral("    ProxyServer    REG_SZ\r\n"),
                                                QStringLiteral("ProxyServer")),
              QString());
}

TEST(GnomeSystemProxy, EnableSetsEveryProtocolThenSwitchesToManual) {
    auto runner = std::make_shared<FakeProcessRunner>();
    // The empty prefix lets every gsettings call exit 0.
    runner->on(QStringLiteral("gsettings"), {}, FakeProcessRunner::exited(0));
    GnomeSystemProxy proxy(runner);
    runTask(proxy.enable(7689, {QStringLiteral("corp.example"), QStringLiteral("*.corp.example")}, true));
    const auto calls = runner->callsOf(QStringLiteral("gsettings"));
    // Eight set calls. Calls 0 to 5 are the host and port pairs, starting with the http host and
    // ending with the socks port; call 6 sets ignore-hosts and call 7 sets the mode.
    ASSERT_EQ(calls.size(), 8);
    // The values are in gsettings' text form: strings are single-quoted and ports are written
    // bare.
    EXPECT_EQ(calls[0].arguments,
              (QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"),
                           QStringLiteral("host"), QStringLiteral("'127.0.0.1'")}));
    EXPECT_EQ(calls[5].arguments,
              (QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.socks"),
                           QStringLiteral("port"), QStringLiteral("7689")}));
    // Argument 3 of call 6 is the ignore-hosts array. With LAN bypass on it lists CIDR ranges
    // instead of the Windows wildcards, and it has no <local> entry.
    const QString ignore = calls[6].arguments.value(3);
    EXPECT_TRUE(
        ignore.startsWith(QStringLiteral("['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/16'")));
    EXPECT_TRUE(ignore.endsWith(QStringLiteral("'192.168.0.0/16', 'corp.example', '*.corp.example']")));
    EXPECT_FALSE(ignore.contains(QStringLiteral("<local>")));
    // The mode is set last, after every host and port is in place.
    EXPECT_EQ(calls[7].arguments,
              (QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                           QStringLiteral("mode"), QStringLiteral("'manual'")}));
}

TEST(GnomeSystemProxy, DisableIfPointingToOnlyOurPort) {
    const struct {
        const char* mode;
        const char* host;
        const char* port;
        bool switchedOff;
    } cases[] = {
        {"'manual'", "'127.0.0.1'", "7689", true},   {"'manual'", "'localhost'", "7689", true},
        {"'none'", "'127.0.0.1'", "7689", false},    {"'manual'", "'127.0.0.1'", "8080", false},
        {"'manual'", "'proxy.corp'", "7689", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + c.host + c.port);
        auto runner = std::make_shared<FakeProcessRunner>();
        const QString schema = QStringLiteral("org.gnome.system.proxy");
        // The set rule answers the switch-off write. The three get rules answer the reads, each
        // output ending in a newline.
        runner->on(QStringLiteral("gsettings"), {QStringLiteral("set")}, FakeProcessRunner::exited(0));
        runner->on(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, QStringLiteral("mode")},
                   FakeProcessRunner::exited(0, QByteArray(c.mode) + "\n"));
        runner->on(QStringLiteral("gsettings"),
                   {QStringLiteral("get"), schema + QStringLiteral(".http"), QStringLiteral("host")},
                   FakeProcessRunner::exited(0, QByteArray(c.host) + "\n"));
        runner->on(QStringLiteral("gsettings"),
                   {QStringLiteral("get"), schema + QStringLiteral(".http"), QStringLiteral("port")},
                   FakeProcessRunner::exited(0, QByteArray(c.port) + "\n"));
        GnomeSystemProxy proxy(runner);
        EXPECT_EQ(runTask(proxy.disableIfPointingTo(7689)), c.switchedOff);
        // The last recorded call must be the switch-off write exactly when the result is true.
        const auto last = runner->calls.last().arguments;
        EXPECT_EQ(last == (QStringList{QStringLiteral("set"), schema, QStringLiteral("mode"),
                                       QStringLiteral("'none'")}),
                  c.switchedOff);
    }
}

} // namespace
