#include "panel/panel_api.h"

namespace {
QString& languageSlot() {
    static QString value = QStringLiteral("zh-CN");
    return value;
}
} // namespace

QString PanelApi::language() {
    return languageSlot();
}

void PanelApi::setLanguage(const QString& value) {
    languageSlot() = value;
}
