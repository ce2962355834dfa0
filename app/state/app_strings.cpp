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
