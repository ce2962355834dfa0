#include "state/delay_tester.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <utility>

#include "core/clash_api.h"
#include "core/core_names.h"
#include "profile/node_tags.h"
#include "state/delay_run.h"
#include "state/test_core.h"

namespace {

constexpr int delayWorkers = 8;

} // namespace

DelayTester::DelayTester(Hooks hooks, TestCore& testCore, std::chrono::milliseconds announceInterval,
                         QObject* parent)
    : QObject(parent)
    , _hooks(std::move(hooks))
    , _testCore(testCore) {
    _announceTimer.setSingleShot(true);
    _announceTimer.setInterval(announceInterval);
    connect(&_announceTimer, &QTimer::timeout, this, [this] { _announce(); });
}

DelayTester::~DelayTester() = default;

std::optional<int> DelayTester::delayOf(const QString& name) const {
    const auto it = _readings.find(name);
    if (it == _readings.end())
        return std::nullopt;
    return it.value();
}

QCoro::Task<void> DelayTester::testNode(QString name) {
    QPointer<DelayTester> self(this);
    std::shared_ptr<ClashApi> client = co_await _hooks.clientForTest();
    if (!self)
        co_return;
    std::optional<int> reading;
    std::exception_ptr failure;
    try {
        reading = co_await client->proxyDelay(name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    scheduleTestCoreStop();
    if (failure)
        std::rethrow_exception(failure);
    // A connect or disconnect meanwhile makes the reading meaningless.
    if (_hooks.clientInUse() != client)
        co_return;
    auto updated = _readings;
    updated.remove(name);
    if (reading)
        updated.insert(name, *reading);
    _readings = updated;
    _hooks.readingsChanged();
}

QCoro::Task<void> DelayTester::testAll(std::optional<QStringList> names) {
    QPointer<DelayTester> self(this);
    // One run at a time: this one ends any under way, or still waiting for its core.
    cancel();
    const quint64 start = _pageRunStart;
    if (_pageRun) {
        _pageRun.reset();
        _hooks.progressChanged();
    }
    std::shared_ptr<ClashApi> client = co_await _hooks.clientForTest();
    if (!self)
        co_return;
    if (start != _pageRunStart) {
        // Cancelled, or another run started, while the core was being made ready.
        scheduleTestCoreStop();
        co_return;
    }
    // The main group as the core made ready has it.
    auto run =
        std::make_shared<DelayRun>(_measurable(names ? *names : _hooks.groupMembers(_hooks.mainGroup())));
    _pageRun = run;
    _hooks.progressChanged();
    co_await _run(client, run);
}

QCoro::Task<void> DelayTester::testGroup(QString group) {
    QPointer<DelayTester> self(this);
    std::shared_ptr<ClashApi> client = co_await _hooks.clientForTest();
    if (!self)
        co_return;
    co_await _run(client, std::make_shared<DelayRun>(_measurable(_hooks.groupMembers(group))));
}

std::optional<DelayTester::Progress> DelayTester::progress() const {
    if (!_pageRun)
        return std::nullopt;
    return Progress{_pageRun->done(), _pageRun->total(), !_pageRun->ended()};
}

void DelayTester::cancel() {
    ++_pageRunStart;
    if (_pageRun)
        _pageRun->cancel();
}

void DelayTester::reset() {
    _readings.clear();
    // How far the last run got says nothing about readings that are gone; a run under way goes on.
    if (_pageRun && _pageRun->ended()) {
        _pageRun.reset();
        _hooks.progressChanged();
    }
}

void DelayTester::followRenames(const QStringList& nodes) {
    if (_readings.isEmpty())
        return;
    QMap<QString, int> moved;
    for (auto it = _readings.cbegin(); it != _readings.cend(); ++it) {
        QString key = it.key();
        if (!nodes.contains(key))
            key = NodeTags::resolve(key, nodes).value_or(key);
        moved.insert(key, it.value());
    }
    _readings = moved;
}

void DelayTester::scheduleTestCoreStop() {
    if (_runsActive == 0)
        _testCore.scheduleStop();
}

QStringList DelayTester::_measurable(const QStringList& members) const {
    QStringList measurable;
    for (const QString& member : members)
        if (member != CoreNames::direct && member != CoreNames::reject)
            measurable << member;
    return measurable;
}

QCoro::Task<void> DelayTester::_run(std::shared_ptr<ClashApi> client, std::shared_ptr<DelayRun> run) {
    QPointer<DelayTester> self(this);
    // No idle stop of the test core while a run goes on, whoever scheduled it.
    ++_runsActive;
    _testCore.holdStop();
    // The rows of the run's nodes show no reading until their new one arrives.
    for (const QString& member : run->members())
        _readings.remove(member);
    _hooks.readingsChanged();

    // Up to eight requests in flight, the workers sharing the run's next node. They are not awaited
    // here: a cancelled run ends at once, while requests already sent finish in their own time.
    const qsizetype count = std::min<qsizetype>(delayWorkers, run->total());
    for (qsizetype i = 0; i < count; ++i) {
        run->workerStarted();
        _worker(client, run);
    }
    run->finishIfIdle();
    if (!run->ended())
        co_await qCoro(run.get(), &DelayRun::finished);
    if (!self)
        co_return;
    --_runsActive;
    // What the run gathered reaches listeners now rather than at the next tick.
    _announce();
    scheduleTestCoreStop();
}

QCoro::Task<void> DelayTester::_worker(std::shared_ptr<ClashApi> client, std::shared_ptr<DelayRun> run) {
    QPointer<DelayTester> self(this);
    while (const std::optional<QString> name = run->take()) {
        std::optional<int> reading;
        try {
            reading = co_await client->proxyDelay(*name);
        } catch (...) {
        }
        if (!self)
            break;
        if (_hooks.clientInUse() != client) {
            // A connect, disconnect or test-core stop meanwhile: the readings would mean nothing.
            run->cancel();
            break;
        }
        run->measured();
        if (reading)
            _readings.insert(*name, *reading);
        _measured(reading.has_value());
    }
    run->workerStopped();
}

void DelayTester::_measured(bool readingsChanged) {
    _unannounced = _unannounced || readingsChanged;
    if (!_announceTimer.isActive())
        _announceTimer.start();
}

void DelayTester::_announce() {
    _announceTimer.stop();
    if (std::exchange(_unannounced, false))
        _hooks.readingsChanged();
    _hooks.progressChanged();
}
