/*
 * Runs per-node delay tests and remembers which nodes are under test, with one spin timer shared
 * by every row's ring. press marks the node, starts the timer and signals, then awaits the test.
 * Afterwards it shows any failure over the context widget, unmarks the node and stops the timer
 * once no node is left.
 */
#include "ui/nodes/node_delay_action.h"

#include <QWidget>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/widgets/info_bar.h"

namespace {
constexpr int kSpinInterval = 50; // ms per step of the rings
constexpr int kSpinStep = 30;     // degrees per step
} // namespace

NodeDelayAction::NodeDelayAction(AppController& controller, QWidget* context)
    : NodeDelayAction(
          [controller = QPointer<AppController>(&controller)](QString name) -> QCoro::Task<void> {
              // The controller lives as long as the process; a copy keeps the call independent of
              // this lambda's lifetime.
              return controller->testNodeDelay(std::move(name));
          },
          context) {}

NodeDelayAction::NodeDelayAction(TestFunction test, QWidget* context)
    : QObject(context)
    , _test(std::move(test))
    , _context(context) {
    _spin.setInterval(kSpinInterval);
    connect(&_spin, &QTimer::timeout, this, [this] {
        // Wraps at a full turn (330 becomes 0); twelve 50 ms steps make one turn every 600 ms.
        _angle = (_angle + kSpinStep) % 360;
        emit frame();
    });
}

QCoro::Task<void> NodeDelayAction::press(QString name) {
    if (_testing.contains(name))
        co_return;
    // If this object is destroyed during the await, the code after it returns before touching any
    // member.
    QPointer<NodeDelayAction> self(this);
    _testing.insert(name);
    _spin.start();
    emit testingChanged(name);
    // The exception is kept and shown after the await, only once the object is known to still
    // exist.
    std::exception_ptr failure;
    try {
        co_await _test(name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        showInfo(_context, describeFailure(failure), {}, true);
    _testing.remove(name);
    if (_testing.isEmpty())
        _spin.stop();
    emit testingChanged(name);
}
