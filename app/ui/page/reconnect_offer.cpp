/*
 * Shows the offer to reconnect after a page changes something that applies only at the next
 * connect.
 */
#include "ui/page/reconnect_offer.h"

#include <QPointer>

#include "state/app_controller.h"
#include "ui/page/page_action.h"

void offerReconnect(QWidget* page, AppController& controller) {
    const AppStrings& strings = controller.strings();
    InfoBar* bar = showInfo(page, strings.appliesOnNextConnect);
    if (!bar)
        return;
    // Weak pointers let the bar's button outlive the page and the controller harmlessly.
    QPointer<QWidget> alive(page);
    QPointer<AppController> owner(&controller);
    bar->setAction(strings.reconnectNow, [alive, owner] {
        if (alive && owner)
            runReported(alive, owner->reconnect());
    });
}
