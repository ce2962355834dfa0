/*
 * Checks how AppStrings picks a language table and whether texts that depend on the platform fit
 * the platform the tests are built for. AppStrings::of maps a locale string onto one of two shared
 * tables, and the test compares the result by address. The platform test reads the same field from
 * both tables through a member pointer. The preprocessor then picks which expectations hold: on
 * Windows the Windows wording must be present; elsewhere it must be absent and a fragment that
 * suits the platform must be present.
 */
#include <gtest/gtest.h>

#include "state/app_strings.h"

namespace {

// Any locale whose language part is zh, whatever its case or suffix, picks Chinese, while zhx
// picks English. So the match is on the language subtag, not on a plain prefix of the string.
TEST(AppStrings, ChineseForEveryChineseLocaleElseEnglish) {
    const std::pair<const char*, bool> cases[] = {
        {"zh", true},  {"zh-Hant", true}, {"zh_TW", true}, {"zh-Hans-CN", true}, {"ZH", true},  {"en", false},
        {"ja", false}, {"fr", false},     {"", false},     {"zhx", false},       {"iw", false},
    };
    for (const auto& [locale, chinese] : cases) {
        SCOPED_TRACE(locale);
        // Addresses are compared, so of must hand back a reference to the very table that zh() or
        // en() returns, not an equal copy.
        EXPECT_EQ(&AppStrings::of(QString::fromLatin1(locale)),
                  chinese ? &AppStrings::zh() : &AppStrings::en());
    }
}

// The product name is the same in both tables, and each table's otherLanguage holds the name of
// the other table's language, written in that language.
TEST(AppStrings, ProductNameAndOtherLanguage) {
    EXPECT_EQ(AppStrings::zh().appName, QStringLiteral("Karvi"));
    EXPECT_EQ(AppStrings::en().appName, QStringLiteral("Karvi"));
    EXPECT_EQ(AppStrings::zh().otherLanguage, QStringLiteral("English"));
    EXPECT_EQ(AppStrings::en().otherLanguage, QStringLiteral("中文"));
}

// Texts that name what only Windows has say, elsewhere, what is true there: the autostart entry,
// a firewall in general, the Super key, root or CAP_NET_ADMIN, a plain unexpected exit.
TEST(AppStrings, PlatformTextsSayWhatIsTrueOnThisPlatform) {
    // Each case names one AppStrings field and gives four fragments: the Windows wording and the
    // wording used elsewhere, in English and in Chinese.
    struct Case {
        const char* name;
        QString AppStrings::*member;
        const char* enWindows;
        const char* zhWindows;
        const char* enHere; // what the text says elsewhere (a part of it)
        const char* zhHere;
    };
    const Case cases[] = {
        {"autostart", &AppStrings::accountAutoStartHint,
         "Start minimized to the tray after signing in to Windows (Task Scheduler)",
         "登录 Windows 后自动在托盘启动（任务计划）", "(autostart entry)", "（自启动项）"},
        {"LAN firewall", &AppStrings::accountAllowLanHint,
         "Windows Firewall may ask the first time; choose Allow.",
         "首次开启时 Windows 防火墙可能询问，请选「允许」。", "If a firewall runs here", "本机若开着防火墙"},
        {"hotkey", &AppStrings::accountHotkeyNeedsModifier,
         "Use Ctrl, Alt or Win with a letter, digit or F1–F12",
         "组合键要带 Ctrl、Alt 或 Win，键用字母 / 数字 / F1–F12", "Use Ctrl, Alt or Super",
         "Ctrl、Alt 或 Super"},
        {"TUN rights", &AppStrings::tunNeedsAdmin, "TUN mode requires running this app as administrator",
         "开启虚拟网卡需要以管理员身份运行本程序", "CAP_NET_ADMIN", "CAP_NET_ADMIN"},
        {"core exit", &AppStrings::coreExitedUnexpectedly, "Usually antivirus killed mihomo",
         "多为杀毒软件结束了 mihomo", "The core exited unexpectedly; disconnected.",
         "内核意外退出，已断开。"},
        {"TUN adapter", &AppStrings::tunNotUp, "Device Manager", "设备管理器", "CAP_NET_ADMIN",
         "CAP_NET_ADMIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Applies the case's member pointer to each table, so one row checks the same text in both
        // languages.
        const QString en = AppStrings::en().*c.member;
        const QString zh = AppStrings::zh().*c.member;
#ifdef Q_OS_WIN
        EXPECT_TRUE(en.contains(QString::fromUtf8(c.enWindows))) << en.toStdString();
        EXPECT_TRUE(zh.contains(QString::fromUtf8(c.zhWindows))) << zh.toStdString();
#else
        // Off Windows two things must hold: the case's Windows fragment is absent, and its
        // fragment for this platform is present.
        EXPECT_FALSE(en.contains(QString::fromUtf8(c.enWindows))) << en.toStdString();
        EXPECT_FALSE(zh.contains(QString::fromUtf8(c.zhWindows))) << zh.toStdString();
        EXPECT_TRUE(en.contains(QString::fromUtf8(c.enHere))) << en.toStdString();
        EXPECT_TRUE(zh.contains(QString::fromUtf8(c.zhHere))) << zh.toStdString();
        // Besides each case's own fragment, a fixed list of Windows-only words is checked against
        // every text of every case, so no Windows term can slip into any of them.
        for (const char* windowsOnly : {"Windows", "Task Scheduler", "administrator", "antivirus",
                                        "Device Manager", "任务计划", "管理员", "杀毒", "设备管理器"}) {
            EXPECT_FALSE(en.contains(QString::fromUtf8(windowsOnly))) << windowsOnly;
            EXPECT_FALSE(zh.contains(QString::fromUtf8(windowsOnly))) << windowsOnly;
        }
#endif
    }
}

} // namespace
