#pragma once

#include <QString>
#include <memory>

#include "state/update_prompt.h"
#include "ui/update/update_dialog.h"
#include "update/update_installer.h"

class AppController;
class MethodChannel;
class QWidget;

// What update dialogs are built with in the running application: the build's updates folder and
// publisher, the controller's connection (the download's route) and language, the "app/update"
// channel and the tray's quit-and-run. Only Windows installs the package; elsewhere the dialog
// offers the download page in the browser.
UpdateDialog::Deps applicationUpdateDeps(AppController& controller, QPointer<MethodChannel> channel,
                                         UpdateInstaller::QuitAndRun quitAndRun);

// The interface side of UpdatePrompt: the update dialog opened modally over the context's window,
// and the information bar. `dialogDeps` is what every dialog is built with.
UpdatePrompt::Hooks updatePromptHooks(UpdateDialog::Deps dialogDeps);

// Shows an information bar with info severity over `context`.
void showUpdateInfo(QWidget* context, const QString& text);
