#include "state/test_core.h"

#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/signal_wait.h"

TestCore::TestCore(std::function<CoreManager&()> core, std::chrono::milliseconds idle, QObject* parent)
    : QObject(parent)
    , _core(std::move(core))
    , _idle(idle) {}

QCoro::Task<std::shared_ptr<ClashApi>> TestCore::serve(Request request) {
    QPointer<TestCore> self(this);
    const auto stillWanted = [&] {
        if (!self)
            throw KarviException(QString());
        request.stillWanted();
    };
    while (_starting) {
        co_await SignalWait(this, &TestCore::settled, std::chrono::minutes(1));
        stillWanted();
    }
    PatchedProfile built = request.build(request.port());

    // The running core serves as long as it would be built the same and still answers.
    if (_client && _profileText == built.text) {
        auto cached = _client;
        try {
            co_await cached->ping();
        } catch (...) {
            cached.reset();
        }
        stillWanted();
        if (cached)
            co_return cached;
        _client.reset();
        _profileText.reset();
    }

    co_await stop();
    stillWanted();
    const int port = co_await request.pickPort();
    stillWanted();
    built = request.build(port);
    QString error;
    if (!writeFileAtomically(request.profilePath,
                             QByteArray::fromRawData(built.text.data(), qsizetype(built.text.size())),
                             &error))
        throw KarviException(QStringLiteral("runtime-test.yaml: ") + error);
    request.onBuilt(built, port);

    CoreStartFlags flags;
    flags.forTest = true;
    const quint64 startId = ++_startId;
    _starting = true;
    quint64 run = 0;
    std::exception_ptr failure;
    try {
        co_await _core().start(request.profilePath, built.controller, request.corePath, request.dataDir,
                               built.secret, flags);
        run = _core().currentRun(); // read before anything else can run: the core this start launched
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (_startId == startId)
            _starting = false;
        emit settled();
    }
    // An owner that no longer wants it (a connect took over and cancelled this start) says why.
    stillWanted();
    if (failure)
        std::rethrow_exception(failure);
    _run = run;
    auto client = std::make_shared<ClashApi>(built.controller, built.secret);
    _client = client;
    _profileText = built.text;
    // Returned through a local: GCC 12 moves from a member named in co_return.
    co_return client;
}

void TestCore::holdStop() {
    if (_stopTimer)
        _stopTimer->stop();
}

void TestCore::scheduleStop() {
    if (!_client)
        return;
    if (!_stopTimer) {
        _stopTimer = std::make_unique<QTimer>();
        _stopTimer->setSingleShot(true);
        connect(_stopTimer.get(), &QTimer::timeout, this, [this] { stop(); });
    }
    _stopTimer->start(_idle);
}

QCoro::Task<void> TestCore::stop() {
    if (_stopTimer)
        _stopTimer->stop();
    auto client = std::exchange(_client, nullptr);
    _profileText.reset();
    const quint64 run = std::exchange(_run, 0);
    const bool starting = std::exchange(_starting, false);
    // Only the test core is ours to stop: the one being started, or the very core its client talks to.
    if (starting || (client && _core().isRunning(run)))
        co_await _core().stop();
}
