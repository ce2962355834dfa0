#pragma once

// The statistics store's test fixture: a store on a temporary data directory with a fake clock, its
// own window state and a stand-in for the core's controller.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "fake_controller.h"
#include "platform/app_lifecycle.h"
#include "stats/day_file.h"
#include "stats/traffic_stats.h"
#include "stats_test_support.h"
#include "temp_data_dir.h"

namespace stats_test {

using namespace std::chrono_literals;

const QStringList viaNode{QStringLiteral("🇯🇵 Tokyo 01"), QStringLiteral("Proxy")};
const QStringList viaDirect{QStringLiteral("DIRECT")};

class StoreTest : public ::testing::Test {
protected:
    StoreTest() { clock.set(at(2024, 3, 1, 10)); }

    // A store on <data>/stats whose own timer never fires unless the test asks for a short period.
    std::unique_ptr<TrafficStats> makeStore(std::chrono::milliseconds tick = 1h) {
        return std::make_unique<TrafficStats>(statsDir(), TrafficStats::Options{&clock, tick, &lifecycle});
    }
    QString statsDir() const { return dir.filePath(QStringLiteral("stats")); }
    QString dayPath(const char* date) const {
        return QDir(statsDir()).filePath(QString::fromLatin1(date) + QStringLiteral(".json"));
    }
    QByteArray dayText(const char* date) const {
        QFile file(dayPath(date));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeDay(const char* date, const QByteArray& text) const {
        QDir().mkpath(statsDir());
        QFile file(dayPath(date));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    std::optional<DayStats> onDisk(const char* date) const {
        return DayFile::read(dayPath(date), QString::fromLatin1(date));
    }
    void attach(TrafficStats& store) {
        store.attach([this] { return api; });
    }
    // An ingest at totals 0/0 with one new connection of 5 bytes up to c.example.
    void countOneConnection(TrafficStats& store) {
        store.ingest(snapshot(0, 0,
                              {connection(QStringLiteral("c"), QStringLiteral("c.example"), 5, 0, viaNode,
                                          startedAt(0))}),
                     clock.now());
    }
    // Connection start times relative to the moment of attaching.
    QString startedAt(qint64 msFromNow) const { return iso(clock.now().addMSecs(msFromNow)); }

    TempDataDir dir;
    FakeClock clock;
    AppLifecycle lifecycle;
    FakeController controller;
    std::shared_ptr<ClashApi> api = std::make_shared<ClashApi>(controller.address(), QString());
};

} // namespace stats_test
