/*
 * Attaches follow-up actions to a page's info bars: a reconnect offer after a change that waits
 * for the next connect, and a connect without TUN when TUN is unavailable.
 */
#include "ui/page/connection_offers.h"

#include <QPointer>

#include "core/core_manager.h"
#include "state/app_controller.h"
#include "ui/page/page_action.h"

void offerReconnect(QWidget* page, AppController& controller) {
    const AppStrings& strings = controller.strings();
    InfoBar* bar = showInfo(page, strings.appliesOnNextConnect);
    if (!bar)
        return;
    // The page and the controller are held weakly, so a click after either is destroyed does
    // nothing.
    QPointer<QWidget> alive(page);
    QPointer<AppController> owner(&controller);
    bar->setAction(strings.reconnectNow, [alive, owner] {
        if (alive && owner)
            runReported(alive, owner->reconnect());
    });
}

void offerConnectWithoutTun(InfoBar* bar, const AppStrings& strings, const std::exception_ptr& failure,
                            std::function<void()> connectWithoutTun) {
    if (!bar || !failure)
        return;
    // Rethrowing is how the stored exception's type is tested; any failure other than
    // TunUnavailable is swallowed and the bar gets no action.
    try {
        std::rethrow_exception(failure);
    } catch (const TunUnavailable&) {
        bar->setAction(strings.connectWithoutTun, std::move(connectWithoutTun));
    } catch (...) {
    }
}
