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
        .enterCode = QStringLiteral("请输入验证码"),
        .enterAllSixDigits = QStringLiteral("请输入完整的 6 位验证码"),
        .twoFactorSetupFirst = QStringLiteral("该账号需要先在网页上完成两步验证设置"),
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
        .enterCode = QStringLiteral("Enter the code"),
        .enterAllSixDigits = QStringLiteral("Enter all 6 digits of the code"),
        .twoFactorSetupFirst =
            QStringLiteral("Please finish setting up two-step verification on the website first"),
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
