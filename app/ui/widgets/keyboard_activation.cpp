/*
 * Makes Return and Enter click the focused button: one EnterActivates filter, owned by `root`, is
 * installed on each QAbstractButton found under `root` at call time. Buttons added after the call
 * do not get the filter.
 */
#include "ui/widgets/keyboard_activation.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace {

class EnterActivates : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // The key is consumed only when an enabled, visible button takes it. Any other key or
        // event goes on to the button's own handling.
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void activateButtonsOnEnter(QWidget* root) {
    auto* filter = new EnterActivates(root);
    for (auto* button : root->findChildren<QAbstractButton*>())
        button->installEventFilter(filter);
}
