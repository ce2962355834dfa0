/*
 * Builds a small modal confirmation dialog and awaits its answer from a coroutine, plus a shared
 * button-row helper for editing dialogs. askConfirmation creates the dialog, wires its finished
 * and destroyed signals to a cancel token, and opens it without blocking. It resumes once the
 * token fires and reads the result code that the finished handler stored.
 */
#include "ui/widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorosignal.h>

#include "platform/cancel_token.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/keyboard_activation.h"

ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, const QString& cancel,
                             const QString& confirm, QWidget* parent)
    : QDialog(parent)
    , _cancel(new QPushButton(cancel, this))
    , _confirm(new QPushButton(confirm, this)) {
    setObjectName(QStringLiteral("confirmDialog"));
    setModal(true);
    setWindowTitle(title);
    setMaximumWidth(kMaxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    if (!title.isEmpty())
        layout->addWidget(plainLabel(title, this, TextRole::subtitle));
    QLabel* body = plainLabel(text, this);
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("confirmText"));
    layout->addWidget(body);
    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _cancel->setObjectName(QStringLiteral("confirmCancel"));
    _confirm->setObjectName(QStringLiteral("confirmOk"));
    setWidgetRole(_confirm, WidgetRole::accentButton);
    // Without auto-default, neither button turns into the dialog's default when it gets focus.
    _cancel->setAutoDefault(false);
    _confirm->setAutoDefault(false);
    buttons->addWidget(_cancel, 1);
    buttons->addWidget(_confirm, 1);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    activateButtonsOnEnter(this);
    _cancel->setFocus();
}

QCoro::Task<bool> askConfirmation(QWidget* context, QString title, QString text, QString cancel,
                                  QString confirm) {
    // With no context there is no window to show over, so the answer is no.
    if (!context)
        co_return false;
    auto* dialog = new ConfirmDialog(title, text, cancel, confirm, context->window());
    // Nothing else owns the dialog; it is deleted once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Rejected stays the answer if the dialog is destroyed without emitting finished, for example
    // with its window.
    auto result = std::make_shared<int>(QDialog::Rejected);
    auto gone = std::make_shared<CancelToken>();
    // Raw pointers: the token is the connection's context, so both outlive every call.
    QObject::connect(dialog, &QDialog::finished, gone.get(),
                     [code = result.get(), token = gone.get()](int value) {
                         *code = value;
                         token->cancel();
                     });
    // Destruction without finished also wakes the coroutine, so it never waits on a dialog that is
    // gone.
    QObject::connect(dialog, &QObject::destroyed, gone.get(), &CancelToken::cancel);
    dialog->open();
    // Awaiting a signal that has already fired would suspend forever, so a token that is already
    // cancelled skips the wait.
    if (!gone->isCancelled())
        co_await qCoro(gone.get(), &CancelToken::cancelled);
    // Any code other than Accepted, including the initial Rejected, gives false.
    const bool accepted = *result == QDialog::Accepted;
    co_return accepted;
}

// Returns a layout for the caller to add; the buttons stay the caller's, and only their texts and
// roles are set here. Making ok the default lets Enter accept, and cancel's lost auto-default
// keeps it from taking that role when focused.
QHBoxLayout* dialogButtonRow(QPushButton* cancel, const QString& cancelText, QPushButton* ok,
                             const QString& okText, const QMargins& margins) {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(margins);
    buttons->addStretch();
    cancel->setText(cancelText);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    ok->setText(okText);
    setWidgetRole(ok, WidgetRole::accentButton);
    ok->setDefault(true);
    buttons->addWidget(ok);
    return buttons;
}
