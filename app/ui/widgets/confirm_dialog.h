#pragma once

#include <QDialog>
#include <QMargins>
#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QLabel;
class QPushButton;

// A small modal question over the window: an optional title, the text, a cancel button and a
// filled confirm button. At most 368 wide.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& text, const QString& cancel, const QString& confirm,
                  QWidget* parent);

    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* confirmButton() const { return _confirm; }

    static constexpr int kMaxWidth = 368;

private:
    QPushButton* _cancel;
    QPushButton* _confirm;
};

// Asks over the window of `context`; true only when the user confirmed. A dialog closed any other
// way (Escape, the window going away) counts as cancelled.
QCoro::Task<bool> askConfirmation(QWidget* context, QString title, QString text, QString cancel,
                                  QString confirm);

// The closing row of an editing dialog: `cancel` and the filled, default `ok` at the right, with
// their texts; `margins` around the row.
QHBoxLayout* dialogButtonRow(QPushButton* cancel, const QString& cancelText, QPushButton* ok,
                             const QString& okText, const QMargins& margins);
