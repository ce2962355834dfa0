#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "state/app_strings.h"
#include "update/update_info.h"

class UpdateService;

// Decides when to look for an update and how to tell the user: once automatically after start
// (silent unless an update exists), and on demand from the account screen (which also reports
// failures and "up to date"). A check and the dialog it opens are one bracket: checks never overlap
// and never stack two dialogs.
//
// The interface supplies the context (the place where a dialog or an information bar can appear;
// a context that has been destroyed is no longer mounted), the dialog and the information bar.
class UpdatePrompt {
public:
    struct Hooks {
        // Opens the update dialog for `info` at `context`; completes when the dialog is closed.
        std::function<QCoro::Task<void>(QPointer<QObject> context, UpdateInfo info)> dialog;
        // Shows an information bar with info severity whose title is `text`.
        std::function<void(QObject* context, const QString& text)> toast;
        // The texts of the current language.
        std::function<const AppStrings&()> strings;
    };

    // The prompt must outlive the checks it runs (the process-wide one lives as long as the process).
    UpdatePrompt(std::shared_ptr<const UpdateService> service, Hooks hooks);

    // The automatic check has been started in this process; never cleared.
    bool autoChecked = false;
    // A check or its dialog is in progress.
    bool checking = false;

    // The automatic check: at most once per process; silent unless an update exists. `provider`
    // gives the context once the result is in (none: no dialog).
    QCoro::Task<void> autoCheck(std::function<QObject*()> provider);
    // The check of the "Check for updates" button.
    QCoro::Task<void> manualCheck(QPointer<QObject> context);

private:
    QCoro::Task<void> _openDialog(QPointer<QObject> context, UpdateInfo info);

    std::shared_ptr<const UpdateService> _service;
    Hooks _hooks;
};
