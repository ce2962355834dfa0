#include "state/app_strings.h"

#include <QHash>
#include <QRegularExpression>

const AppStrings& AppStrings::zh() {
    static const AppStrings table{
        .appName = QStringLiteral("Karvi"),
        .otherLanguage = QStringLiteral("English"),
        .slogan = QStringLiteral("一键连接，畅享网络"),
        .invalidMixedPort = QStringLiteral("端口无效（1024–65535，且不能与控制端口相同）"),
        .appliesOnNextConnect = QStringLiteral("将在下次连接时生效"),
        .saved = QStringLiteral("已保存"),
        .landingPositionFirst = QStringLiteral("最前面"),
        .landingPositionAfter = QStringLiteral("排在 {node} 后面"),
        .enterCode = QStringLiteral("请输入验证码"),
        .enterAllSixDigits = QStringLiteral("请输入完整的 6 位验证码"),
        .twoFactorSetupFirst = QStringLiteral("该账号需要先在网页上完成两步验证设置"),
        .signInFirst = QStringLiteral("请先登录"),
        .coreNotFound = QStringLiteral("未找到内核文件 mihomo，请将其放入程序目录后重试"),
        .tunNeedsAdmin = QStringLiteral("开启虚拟网卡需要以管理员身份运行本程序"),
        .portUnavailable = QStringLiteral(
            "本地代理端口 {port} "
            "现在用不了：被其它程序占用，或者落在了系统保留的端口段里。请在「我的」里换一个端口后再连接。"),
        .tunNotUp = QStringLiteral(
            "TUN 虚拟网卡没有建好，已断开。常见原因：安全软件拦截了虚拟网卡驱动；别的代理软件也开着 TUN / "
            "虚拟网卡；上次的虚拟网卡没清理干净（可在「设备管理器 → 网络适配器」里卸载 Meta Tunnel "
            "后重试）。可以先关闭 TUN 改用系统代理，或到「我的 → 复制诊断信息」发给客服。"),
        .coreExitedUnexpectedly =
            QStringLiteral("内核意外退出，已断开。多为杀毒软件结束了 mihomo，请把本程序加入信任后重新连接"),
        .availableAfterConnecting = QStringLiteral("未连接，连接后可用"),
        .invalidRulePayload = QStringLiteral("规则内容格式不对：不能含空格和逗号；IP-CIDR 要填网段"),
        .statsDirect = QStringLiteral("直连"),
        .statsBlocked = QStringLiteral("拦截"),
    };
    return table;
}

const AppStrings& AppStrings::en() {
    static const AppStrings table{
        .appName = QStringLiteral("Karvi"),
        .otherLanguage = QStringLiteral("中文"),
        .slogan = QStringLiteral("One tap to connect"),
        .invalidMixedPort = QStringLiteral("Invalid port (1024–65535, must differ from the controller port)"),
        .appliesOnNextConnect = QStringLiteral("Applies on next connect"),
        .saved = QStringLiteral("Saved"),
        .landingPositionFirst = QStringLiteral("First"),
        .landingPositionAfter = QStringLiteral("After {node}"),
        .enterCode = QStringLiteral("Enter the code"),
        .enterAllSixDigits = QStringLiteral("Enter all 6 digits of the code"),
        .twoFactorSetupFirst =
            QStringLiteral("Please finish setting up two-step verification on the website first"),
        .signInFirst = QStringLiteral("Please sign in first"),
        .coreNotFound = QStringLiteral("Core binary \"mihomo\" not found. Put it next to the app and retry."),
        .tunNeedsAdmin = QStringLiteral("TUN mode requires running this app as administrator"),
        .portUnavailable = QStringLiteral(
            "Local proxy port {port} is unavailable: another program is using it, or it falls in a port "
            "range reserved by the system. Choose another port under Account, then connect again."),
        .tunNotUp = QStringLiteral(
            "The TUN virtual adapter could not be set up, so the connection was stopped. Common causes: "
            "security software blocking the adapter driver; another proxy app using TUN at the same time; a "
            "leftover adapter from an earlier run (uninstall \"Meta Tunnel\" under Device Manager → Network "
            "adapters and retry). You can turn TUN off and use the system proxy, or send Account → Copy "
            "diagnostics to support."),
        .coreExitedUnexpectedly =
            QStringLiteral("The core exited unexpectedly; disconnected. Usually antivirus killed mihomo: "
                           "allow this app, then connect again"),
        .availableAfterConnecting = QStringLiteral("Available after connecting"),
        .invalidRulePayload =
            QStringLiteral("Invalid rule: no spaces or commas; IP-CIDR must be a network range"),
        .statsDirect = QStringLiteral("Direct"),
        .statsBlocked = QStringLiteral("Blocked"),
    };
    return table;
}

const AppStrings& AppStrings::of(const QString& locale) {
    // The language subtag, lower-cased, with the deprecated ISO 639 codes mapped to current ones.
    QString language = locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    static const QHash<QString, QString> deprecated{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    language = deprecated.value(language, language);
    return language == QStringLiteral("zh") ? zh() : en();
}
