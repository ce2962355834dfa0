// What belongs to one account on a shared installation: its custom rules, landing nodes (with their
// passwords) and node choices live in a folder of their own, so the next account signed in on the
// same device starts with its own set and finds it again after switching back. Also the logon
// autostart switch of the account screen.
#include <QPointer>

#include "state/account_folder.h"
#include "state/app_controller.h"

AccountFolder AppController::_accountFolder() const {
    return AccountFolder(_dataDir, session() ? std::optional<QString>(session()->email) : std::nullopt);
}

QString AppController::accountDataKey(const QString& email) {
    return AccountFolder::keyOf(email);
}

QString AppController::accountDataDir() const {
    return _accountFolder().path();
}

void AppController::_loadAccountData() {
    if (!session() || _dataDir.isEmpty())
        return;
    const AccountFolder folder = _accountFolder();
    if (folder.exists()) {
        _settings.node.reset();
        _settings.groupSelections.clear();
        folder.loadChoices(_settings);
    } else {
        const bool first = folder.isFirstAccount();
        if (folder.make() && first) {
            // The files of before belonged to whoever used the client then: the first account.
            // Its node choices are those read from the settings file.
            folder.claimEarlierFiles();
        } else {
            _settings.node.reset();
            _settings.groupSelections.clear();
        }
        folder.saveChoices(_settings, nullptr);
    }
    _lists.replace(folder.loadRules().value_or(QList<CustomRule>()),
                   folder.loadLandingNodes().value_or(QList<LandingNode>()));
    _groupNow.clear();
    _delayTester->reset();
}

void AppController::_forgetAccountData() {
    _lists.replace({}, {});
    _settings.node.reset();
    _settings.groupSelections.clear();
}

QCoro::Task<void> AppController::setAutoStart(bool enabled) {
    QPointer<AppController> self(this);
    co_await _logonStart->set(enabled);
    if (self)
        notifyListeners(ControllerChange::account);
}
