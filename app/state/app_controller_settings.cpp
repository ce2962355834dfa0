// The settings file "settings.json": loading, saving, the one apply path, language and local proxy port.
#include "state/app_controller.h"

#include <QDir>
#include <QFile>

#include "panel/panel_api.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "state/account_folder.h"

namespace {

const char* const settingsFileName = "settings.json";

} // namespace

QCoro::Task<void> AppController::_loadSettings() {
    QFile file(QDir(_dataDir).filePath(QString::fromLatin1(settingsFileName)));
    _settings = Settings::fromJson(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    co_return;
}

QCoro::Task<void> AppController::_saveSettings() {
    if (_dataDir.isEmpty())
        co_return;
    // The settings in memory stay authoritative and the next change writes again, but the user hears
    // of it: a change that is silently not kept (a full disk, say) would be lost at the next start.
    QString error;
    if (!writeFileAtomically(QDir(_dataDir).filePath(QString::fromLatin1(settingsFileName)),
                             _settings.toJson(), &error))
        emit settingsNotSaved(error);
    // The node choices also go to the signed-in account's own file, where its next sign-in finds them.
    else if (session() && !_accountFolder().saveChoices(_settings, &error))
        emit settingsNotSaved(error);
    co_return;
}

QCoro::Task<bool> AppController::applySettings(Settings next) {
    _settings = std::move(next);
    notifyListeners(ControllerChange::settings);
    co_await _saveSettings();
    co_return state() == VpnState::connected;
}

void AppController::_syncPanelLanguage() {
    PanelApi::setLanguage(_settings.locale == QStringLiteral("zh") ? QStringLiteral("zh-CN")
                                                                   : QStringLiteral("en-US"));
}

QCoro::Task<void> AppController::switchLocale() {
    Settings next = _settings;
    next.locale = next.locale == QStringLiteral("zh") ? QStringLiteral("en") : QStringLiteral("zh");
    _settings.locale = next.locale;
    _syncPanelLanguage();
    co_await applySettings(std::move(next));
}

QString AppController::invalidMixedPortText(const AppStrings& strings) {
    return QString(strings.invalidMixedPort)
        .replace(QStringLiteral("{port}"), QString::number(defaultControllerPort));
}

std::optional<int> AppController::parseMixedPortInput(const QString& input) {
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return defaultMixedPort;
    bool ok = false;
    const qint64 port = trimmed.toLongLong(&ok);
    if (!ok || !isValidMixedPort(port))
        return std::nullopt;
    return static_cast<int>(port);
}

QCoro::Task<bool> AppController::setMixedPort(int port) {
    if (!isValidMixedPort(port))
        throw FormatException(invalidMixedPortText(strings()));
    Settings next = _settings;
    next.mixedPort = port;
    co_return co_await applySettings(std::move(next));
}
