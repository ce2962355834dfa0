/*
 * Connects update prompts to the interface. applicationUpdateDeps builds the dialog's dependencies
 * from the controller, with an installer whose connection and strings are read through a guarded
 * pointer. updatePromptHooks wraps those dependencies into the prompt's hooks: an offer opens an
 * UpdateDialog, and a short notice opens a plain message box.
 */
#include "ui/update/update_prompt_view.h"

#include <QMessageBox>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "platform/cancel_token.h"
#include "platform/method_channel.h"
#include "state/app_controller.h"

namespace {

// Opens the dialog and completes when it is gone, however it goes (closed, or destroyed with its
// window).
QCoro::Task<void> openDialog(QPointer<QObject> context, UpdateInfo info, UpdateDialog::Deps deps) {
    QWidget* parent = qobject_cast<QWidget*>(context.data());
    // A context that is gone, or is not a widget, opens nothing, and the task completes at once.
    if (!parent)
        co_return;
    // The dialog is parented to the context's top-level window and deletes itself when closed.
    auto* dialog = new UpdateDialog(std::move(info), true, std::move(deps), parent->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One token is cancelled by whichever comes first, finishing or destruction. The isCancelled
    // check avoids waiting for a signal that has already fired.
    auto gone = std::make_shared<CancelToken>();
    QObject::connect(dialog, &QDialog::finished, gone.get(), &CancelToken::cancel);
    QObject::connect(dialog, &QObject::destroyed, gone.get(), &CancelToken::cancel);
    dialog->open();
    if (!gone->isCancelled())
        co_await qCoro(gone.get(), &CancelToken::cancelled);
}

} // namespace

void showUpdateInfo(QWidget* context, const QString& text) {
    // Stands in for the shell's information bar until it is available here.
    if (!context)
        return;
    auto* box =
        new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, context->window());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

UpdateDialog::Deps applicationUpdateDeps(AppController& controller, QPointer<MethodChannel> channel,
                                         UpdateInstaller::QuitAndRun quitAndRun) {
    UpdateInstaller::Options options = UpdateInstaller::Options::fromBuild();
    QPointer<AppController> owner(&controller);
    // The connection is looked up on each use; once the controller is destroyed, the installer
    // gets an empty Connection instead of going through a dead pointer.
    options.connection = [owner] {
        return owner ? owner->updateConnection() : UpdateInstaller::Connection{};
    };
    options.channel = std::move(channel);
    options.quitAndRun = std::move(quitAndRun);
    UpdateDialog::Deps deps;
    deps.installer = std::make_shared<UpdateInstaller>(std::move(options));
    // The same guard applies to text, which falls back to the zh strings when the controller is
    // gone.
    deps.strings = [owner]() -> const AppStrings& { return owner ? owner->strings() : AppStrings::zh(); };
#ifdef Q_OS_WIN
    deps.installs = true;
#else
    deps.installs = false;
#endif
    return deps;
}

UpdatePrompt::Hooks updatePromptHooks(UpdateDialog::Deps dialogDeps) {
    UpdatePrompt::Hooks hooks;
    hooks.strings = dialogDeps.strings;
    // Each offer opens its own dialog with a copy of the same deps, so every dialog shares one
    // installer instance.
    hooks.dialog = [dialogDeps](QPointer<QObject> context, UpdateInfo info) {
        return openDialog(std::move(context), std::move(info), dialogDeps);
    };
    hooks.toast = [](QObject* context, const QString& text) {
        showUpdateInfo(qobject_cast<QWidget*>(context), text);
    };
    return hooks;
}
