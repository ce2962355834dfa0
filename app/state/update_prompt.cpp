/*
 * Runs the two update checks against the service and opens the dialog hook when one finds an
 * update. `checking` stays set from the start of a check until its dialog closes, so a check begun
 * in the meantime returns at once. Every exit clears it, including a thrown check or a thrown
 * dialog.
 */
#include "state/update_prompt.h"

#include "update/update_service.h"

UpdatePrompt::UpdatePrompt(std::shared_ptr<const UpdateService> service, Hooks hooks)
    : _service(std::move(service))
    , _hooks(std::move(hooks)) {}

QCoro::Task<void> UpdatePrompt::_openDialog(QPointer<QObject> context, UpdateInfo info) {
    try {
        co_await _hooks.dialog(context, std::move(info));
    } catch (...) {
        checking = false;
        throw;
    }
    checking = false;
}

QCoro::Task<void> UpdatePrompt::autoCheck(std::function<QObject*()> provider) {
    if (autoChecked || checking)
        co_return;
    autoChecked = true;
    checking = true;
    std::optional<UpdateInfo> info;
    try {
        info = co_await _service->check();
    } catch (...) {
        checking = false;
        throw;
    }
    // The provider is asked only once an update was found, so a silent result never looks for a
    // context; a null context ends the check without a dialog.
    QPointer<QObject> context = info && provider ? provider() : nullptr;
    if (!info || !context) {
        checking = false;
        co_return;
    }
    co_await _openDialog(context, *info);
}

QCoro::Task<void> UpdatePrompt::manualCheck(QPointer<QObject> context) {
    if (checking)
        co_return;
    checking = true;
    std::optional<UpdateInfo> info;
    bool failed = false;
    try {
        info = co_await _service->fetch();
    } catch (...) {
        // The detail ("manifest HTTP 404" ...) is for developers; the user gets one plain message.
        failed = true;
    }
    // A context destroyed while the fetch ran gets neither toast nor dialog, whether the fetch
    // failed or not.
    if (!context) {
        checking = false;
        co_return;
    }
    if (failed) {
        _hooks.toast(context, _hooks.strings().updateCheckFailed);
        checking = false;
        co_return;
    }
    if (!info) {
        _hooks.toast(context, _hooks.strings().upToDate + QStringLiteral(" (v") +
                                  UpdateService::currentVersion + u')');
        checking = false;
        co_return;
    }
    co_await _openDialog(context, *info);
}
