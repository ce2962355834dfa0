#include <QDir>
#include <QNetworkInterface>
#include <gtest/gtest.h>

#include "diag/log_scrub.h"

namespace {

struct Case {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A user whose home is outside /home, whose full name is also a user name, and whose adapters
// carry a MAC and a name of their own.
LogScrub::LocalIdentity fixtureIdentity() {
    return {QStringLiteral("/srv/people/jsmith"),
            {QStringLiteral("jsmith"), QStringLiteral("John Smith"), QStringLiteral("root"), QString()},
            {QStringLiteral("wlp3s0"), QStringLiteral("John's Wi-Fi"), QStringLiteral("ethernet_32769")}};
}

class ScrubText : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() { LogScrub::setLocalIdentity(fixtureIdentity()); }
    static void TearDownTestSuite() { LogScrub::setLocalIdentity(LogScrub::LocalIdentity::ofThisMachine()); }
};

TEST_P(ScrubText, Replaces) {
    EXPECT_EQ(LogScrub::text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScrubText,
    ::testing::Values(
        Case{"url", QStringLiteral("fetch https://sub.example.com/api?token=abc failed"),
             QStringLiteral("fetch <url> failed")},
        Case{"url_stops_at_quote", QStringLiteral("\"http://a.b/c\" x"), QStringLiteral("\"<url>\" x")},
        Case{"backtick", QStringLiteral("proxy `my node` not found"),
             QStringLiteral("proxy <\u2026> not found")},
        Case{"user_dir", QStringLiteral(R"(open C:\Users\alice\AppData\core.log)"),
             QStringLiteral(R"(open C:\Users\<user>\AppData\core.log)")},
        Case{"user_dir_forward_slash_case", QStringLiteral("d:/users/Bob/x.txt"),
             QStringLiteral("d:/users/<user>/x.txt")},
        // An input method's full-width space (or a no-break space) ends a URL and a user name.
        Case{"url_ends_at_full_width_space", QStringLiteral("打开 https://a.example/x?t=1\u3000然后重试"),
             QStringLiteral("打开 <url>\u3000然后重试")},
        Case{"url_ends_at_no_break_space", QStringLiteral("see http://a.example/x\u00A0now"),
             QStringLiteral("see <url>\u00A0now")},
        Case{"user_dir_ends_at_full_width_space",
             QStringLiteral(R"(C:\Users\alice)") + QChar(0x3000) + QStringLiteral("备份"),
             QStringLiteral(R"(C:\Users\<user>)") + QChar(0x3000) + QStringLiteral("备份")},
        Case{"linux_home", QStringLiteral("open /home/alice/.local/share/Karvi/logs/core.log"),
             QStringLiteral("open /home/<user>/.local/share/Karvi/logs/core.log")},
        // The local part of an address names the account; leaving it beside "<host>" would not do.
        Case{"email", QStringLiteral("signed in as zhang.wei1990@example.com, then Bob+vpn@mail.example.org"),
             QStringLiteral("signed in as <email>, then <email>")},
        Case{"hex_secret",
             QStringLiteral("secret=5f2b8c9d0e1a2b3c4d5e6f708192a3b4 and 5F2B8C9D0E1A2B3C4D5E6F708192A3B4C5"),
             QStringLiteral("secret=<secret> and <secret>")},
        Case{"short_or_embedded_hex_stays",
             QStringLiteral("id 5f2b8c9d0e1a2b3c4d5e6f708192a3b and x5f2b8c9d0e1a2b3c4d5e6f708192a3b4"),
             QStringLiteral("id 5f2b8c9d0e1a2b3c4d5e6f708192a3b and x5f2b8c9d0e1a2b3c4d5e6f708192a3b4")},
        Case{"host", QStringLiteral("dial www.example.com:443"), QStringLiteral("dial <host>:443")},
        Case{"host_unicode_and_punycode", QStringLiteral("bücher.de and xn--bcher-kva.xn--p1ai"),
             QStringLiteral("<host> and <host>")},
        Case{"file_names_stay", QStringLiteral("load geoip.metadb, mihomo.exe, config.YAML, cache.db"),
             QStringLiteral("load geoip.metadb, mihomo.exe, config.YAML, cache.db")},
        Case{"private_ipv4_stays",
             QStringLiteral(
                 "10.1.2.3 172.16.0.1 172.31.9.9 192.168.1.1 127.0.0.1 0.0.0.0 169.254.3.4 100.64.0.1 "
                 "198.18.0.1 198.19.255.1"),
             QStringLiteral(
                 "10.1.2.3 172.16.0.1 172.31.9.9 192.168.1.1 127.0.0.1 0.0.0.0 169.254.3.4 100.64.0.1 "
                 "198.18.0.1 198.19.255.1")},
        Case{"public_ipv4", QStringLiteral("8.8.8.8 172.32.0.1 100.128.0.1 203.0.113.7:8388"),
             QStringLiteral("<ip> <ip> <ip> <ip>:8388")},
        Case{"ipv4_out_of_range_stays", QStringLiteral("1.2.3.256"), QStringLiteral("1.2.3.256")},
        Case{"clock_time_is_not_ipv6", QStringLiteral("at 09:30:01 done"),
             QStringLiteral("at 09:30:01 done")},
        Case{"public_ipv6_bracketed_with_port", QStringLiteral("dial [2001:db8::1]:443"),
             QStringLiteral("dial <ip6>:443")},
        Case{"full_ipv6", QStringLiteral("2606:4700:4700:0:0:0:0:1111"), QStringLiteral("<ip6>")},
        Case{"loopback_link_local_any_ipv6_stay", QStringLiteral("::1 fe80::1 [::]:9090"),
             QStringLiteral("::1 fe80::1 [::]:9090")}));

// What identified the user before: names with blanks, homes outside /home, e-mails in other forms, tokens
// that are not hex, adapter names and MAC addresses.
INSTANTIATE_TEST_SUITE_P(
    Identity, ScrubText,
    ::testing::Values(
        Case{"linux_home_name_with_space", QStringLiteral("open /home/John Smith/.config/karvi/x.json"),
             QStringLiteral("open /home/<user>/.config/karvi/x.json")},
        Case{"windows_user_name_with_space",
             QStringLiteral(R"(open "C:\Users\Jane Doe\AppData\x.log": denied)"),
             QStringLiteral(R"(open "C:\Users\<user>\AppData\x.log": denied)")},
        Case{"user_name_with_ideographic_space",
             QStringLiteral("/home/张\u3000伟/文档 and D:/Users/李\u3000娜/桌面"),
             QStringLiteral("/home/<user>/文档 and D:/Users/<user>/桌面")},
        // Without a separator after it only the first word is known to be the name; the rest of the
        // line is not swallowed.
        Case{"home_without_separator_keeps_the_rest", QStringLiteral("cp /home/alice /tmp/x: done"),
             QStringLiteral("cp /home/<user> /tmp/x: done")},
        Case{"running_users_home_outside_home",
             QStringLiteral(
                 "load /srv/people/jsmith/.local/share/Karvi/a.yaml; open /SRV/people/jsmith: denied"),
             QStringLiteral("load <home>/.local/share/Karvi/a.yaml; open <home>: denied")},
        Case{"longer_folder_name_is_not_the_home", QStringLiteral("/srv/people/jsmithers/x"),
             QStringLiteral("/srv/people/jsmithers/x")},
        Case{"running_users_names_anywhere",
             QStringLiteral("user jsmith (John Smith) ran it; root and jsmiths stay"),
             QStringLiteral("user <user> (<user>) ran it; root and jsmiths stay")},
        Case{"percent_encoded_email", QStringLiteral("chat ?website_id=1&user_email=alice%40example.com&x=1"),
             QStringLiteral("chat ?website_id=1&user_email=<email>&x=1")},
        Case{"email_with_local_or_literal_domain",
             QStringLiteral("from bob@localhost, carol@[8.8.8.8] and dan@[IPv6:2001:db8::1]"),
             QStringLiteral("from <email>, <email> and <email>")},
        Case{"named_base62_tokens",
             QStringLiteral("token=AbCdEfGhIjKlMnOpQrStUv12 api_key: \"zYxWvUtSrQpOnMlK9876\" "
                            "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.a-b_c secret "
                            "Q2hhdFNlY3JldFZhbHVl=="),
             QStringLiteral(
                 "token=<secret> api_key: \"<secret>\" Authorization: Bearer <secret> secret <secret>")},
        Case{"short_named_values_stay", QStringLiteral("token=abc123 key=value secret file missing"),
             QStringLiteral("token=abc123 key=value secret file missing")},
        Case{"adapter_names",
             QStringLiteral("via wlp3s0, John's Wi-Fi, ETHERNET_32769 and enx00e04c680a1b; wlp3s01 stays"),
             QStringLiteral("via <adapter>, <adapter>, <adapter> and <adapter>; wlp3s01 stays")},
        Case{"mac_addresses", QStringLiteral("hwaddr 00:E0:4C:68:0A:1B, 00-e0-4c-68-0a-1b; 09:30:01 stays"),
             QStringLiteral("hwaddr <mac>, <mac>; 09:30:01 stays")},
        Case{"link_local_ipv6_from_mac",
             QStringLiteral(
                 "fe80::2e0:4cff:fe68:a1b%wlp3s0 [fe80::2e0:4cff:fe68:a1b]:22 fe80::1 fe80::abcd:1"),
             QStringLiteral("fe80::<mac>%<adapter> [fe80::<mac>]:22 fe80::1 fe80::abcd:1")}));

TEST(LogScrubIdentity, ThisMachinesHomeAndAdaptersByDefault) {
    LogScrub::setLocalIdentity(LogScrub::LocalIdentity::ofThisMachine());
    const QString home = QDir::homePath();
    if (home != QStringLiteral("/")) {
        EXPECT_EQ(LogScrub::text(QStringLiteral("open ") + home + QStringLiteral("/x.log")),
                  QStringLiteral("open <home>/x.log"));
    }
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        if (adapter.flags().testFlag(QNetworkInterface::IsLoopBack) || adapter.name().size() < 2)
            continue;
        EXPECT_EQ(LogScrub::text(QStringLiteral("via ") + adapter.name() + QStringLiteral(" up")),
                  QStringLiteral("via <adapter> up"));
    }
}

TEST(LogScrubLine, CoreLineFormat) {
    const struct {
        QString raw;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("   \t "), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("panic: runtime error at www.example.com   "),
         QStringLiteral("panic: runtime error at <host>")},
        {QStringLiteral(
             R"(time="2025-02-10T09:30:01.123456789+08:00" level=info msg="RESTful API listening at: 127.0.0.1:9090")"),
         QStringLiteral("2025-02-10 09:30:01+08:00 info RESTful API listening at: 127.0.0.1:9090")},
        {QStringLiteral(
             R"(time="2025-02-10T01:30:01.5Z" level=error msg="open \"C:\\Users\\bob\\x.yaml\": denied")"),
         QStringLiteral(R"(2025-02-10 01:30:01Z error open "C:\Users\<user>\x.yaml": denied)")},
        {QStringLiteral(R"(time="yesterday" level=warning msg="x")"), QStringLiteral("yesterday warning x")},
        {QStringLiteral(
             R"(time="2025-02-10T09:30:01.1+08:00" level=warning msg="[TCP] dial Proxy (match RuleSet/my-set) 127.0.0.1:50312 --> example.com:443 error: dial tcp 203.0.113.7:8388: connect: connection refused")"),
         QStringLiteral("2025-02-10 09:30:01+08:00 warning [TCP] dial Proxy \u2192 连接被拒绝")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogScrub::line(c.raw), c.expected) << c.raw.toStdString();
}

TEST(LogScrubMessage, DropsTimeAndLevel) {
    EXPECT_EQ(
        LogScrub::message(QStringLiteral(
            R"(  time="2025-02-10T09:30:01Z" level=fatal msg="Parse config error: host evil.example.org")")),
        QStringLiteral("Parse config error: host <host>"));
    EXPECT_EQ(LogScrub::message(QStringLiteral("  core exited with code 3  ")),
              QStringLiteral("core exited with code 3"));
}

TEST(LogScrubShortTime, Stamps) {
    EXPECT_EQ(LogScrub::_shortTime(QStringLiteral("2024-03-01T09:05:07.123456789+08:00")),
              QStringLiteral("2024-03-01 09:05:07+08:00"));
    EXPECT_EQ(LogScrub::_shortTime(QStringLiteral("2024-03-01T09:05:07")),
              QStringLiteral("2024-03-01 09:05:07"));
    EXPECT_EQ(LogScrub::_shortTime(QStringLiteral("2024-03-01T09:05:07-0530")),
              QStringLiteral("2024-03-01 09:05:07-0530"));
    EXPECT_EQ(LogScrub::_shortTime(QStringLiteral("10 Feb 2025 09:30")), QStringLiteral("10 Feb 2025 09:30"));
}

TEST(LogScrubConnection, Condensation) {
    const struct {
        QString message;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("[TCP] dial Proxy (match DomainSuffix/example.com) 127.0.0.1:5 --> example.com:443 "
                        "error: i/o timeout"),
         QStringLiteral("[TCP] dial Proxy \u2192 超时")},
        // Without a rule the source address after the last blank goes; blanks inside the name stay.
        {QStringLiteral("[UDP] dial 香港 01 节点 127.0.0.1:5 --> 8.8.8.8:53 error: EOF"),
         QStringLiteral("[UDP] dial 香港 01 节点 \u2192 连接被关闭（EOF）")},
        {QStringLiteral("x] dial a.example.net 10.0.0.2:1 --> x:1 error: tls: handshake failure"),
         QStringLiteral("dial <host> \u2192 TLS / 证书错误")},
        {QStringLiteral("[TCP] dial DIRECT --> x:1"), QStringLiteral("[TCP] dial DIRECT \u2192 其它错误")},
        {QStringLiteral("[TCP] 127.0.0.1:5 --> example.com:443 match Match using DIRECT"), std::nullopt},
        {QStringLiteral("[TCP] dial Proxy without arrow"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogScrub::connection(c.message), c.expected) << c.message.toStdString();
}

TEST(LogScrubErrorKind, EveryKindInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"read: I/O TIMEOUT", "超时"},
        {"context deadline exceeded", "超时"},
        {"connection refused after timeout", "超时"}, // the first row wins
        {"No connection could be made because the target machine actively refused it", "连接被拒绝"},
        {"read: connection reset by peer", "连接被重置"},
        {"write: broken pipe", "连接被重置"},
        {"lookup example.com: no such host", "域名解析失败"},
        {"x509: certificate signed by unknown authority", "TLS / 证书错误"},
        {"connect: network is unreachable", "网络不可达"},
        {"unexpected EOF", "连接被关闭（EOF）"},
        {"ss: wrong password", "认证失败"},
        {"something else", "其它错误"},
        {"", "其它错误"},
    };
    for (const auto& [error, label] : cases)
        EXPECT_EQ(LogScrub::errorKind(QString::fromUtf8(error)), QString::fromUtf8(label)) << error;
}

} // namespace
