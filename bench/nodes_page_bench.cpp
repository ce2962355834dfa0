// The nodes and groups pages on the 18,000-node profile karvi-panel-sim generates ("Sim 01" ...,
// the main group "Proxy" = Fallback + every node, the group "Fallback" = every node). Targets, in a
// Release build: a filter, a refresh after a notification and a change of the order each under one
// frame (16 ms).
// Needs the Qt widgets (runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise).
#include <QApplication>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "controller_access.h"
#include "state/app_controller.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/win_groups.h"
#include "ui/nodes/win_nodes.h"

namespace {

constexpr int kNodes = 18000;

struct Profile {
    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;

    Profile() {
        AppControllerDeps deps;
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        controller = std::make_unique<AppController>(std::move(deps));
        QStringList names;
        for (int i = 1; i <= kNodes; ++i)
            names << QStringLiteral("Sim %1").arg(i, 2, 10, QLatin1Char('0'));
        probe(controller).nodes() = names;
        probe(controller).mainGroup() = QStringLiteral("Proxy");
        probe(controller).proxyGroups() = {{QStringLiteral("Proxy"), QStringLiteral("select"),
                                            QStringList{QStringLiteral("Fallback")} + names},
                                           {QStringLiteral("Fallback"), QStringLiteral("fallback"), names}};
        Settings english = controller->settings();
        english.locale = QStringLiteral("en");
        // Without a data directory nothing is written: the change is made before this returns.
        controller->applySettings(std::move(english));
    }
};

Profile& profile() {
    static Profile p;
    return p;
}

// The nodes page's order, as the settings keep it.
void useSort(NodeSort sort) {
    Settings next = profile().controller->settings();
    next.nodesSort = sort;
    profile().controller->applySettings(std::move(next));
}

// Building the page and painting its first screen.
void BM_BuildNodesPage(benchmark::State& state) {
    for (auto _ : state) {
        WinNodes page(*profile().controller);
        page.resize(900, 640);
        QPixmap shown = page.grab();
        benchmark::DoNotOptimize(shown);
    }
}

// Typing a filter that keeps about one node in nine ("sim 1..."), then clearing it.
void BM_FilterNodes(benchmark::State& state) {
    WinNodes page(*profile().controller);
    page.resize(900, 640);
    page.grab();
    const QString filter = state.range(0) ? QStringLiteral("Sim 1") : QString();
    for (auto _ : state) {
        state.PauseTiming();
        page.filterEdit()->setText(state.range(0) ? QString() : QStringLiteral("Sim 1"));
        state.ResumeTiming();
        page.filterEdit()->setText(filter);
        page.grab();
    }
    if (page.model()->rowCount() == 0)
        state.SkipWithError("no rows");
}

// One delay reading arrives: the controller notifies and `page` repaints.
void refreshAfterReadings(benchmark::State& state, QWidget& page) {
    page.grab();
    int reading = 0;
    for (auto _ : state) {
        probe(profile().controller)
            .delays()
            .insert(QStringLiteral("Sim %1").arg(reading % kNodes + 1), reading % 900);
        ++reading;
        profile().controller->notifyListeners();
        page.grab();
    }
    probe(profile().controller).delays().clear();
}

// arg 1: the list sorted by delay, so each reading moves rows.
void BM_RefreshNodesPage(benchmark::State& state) {
    useSort(state.range(0) ? NodeSort::delay : NodeSort::order);
    WinNodes page(*profile().controller);
    page.resize(900, 640);
    refreshAfterReadings(state, page);
    useSort(NodeSort::order);
}

// Choosing an order (by name, or by delay with every node read) with the list on screen.
void BM_SortNodes(benchmark::State& state) {
    const NodeSort sort = state.range(0) ? NodeSort::delay : NodeSort::name;
    QMap<QString, int> delays;
    for (int i = 0; i < kNodes; ++i)
        delays.insert(profile().controller->nodes().at(i), (i * 7919) % 900);
    probe(profile().controller).delays() = delays;
    WinNodes page(*profile().controller);
    page.resize(900, 640);
    page.grab();
    for (auto _ : state) {
        useSort(sort);
        page.grab();
        state.PauseTiming();
        useSort(NodeSort::order);
        state.ResumeTiming();
    }
    probe(profile().controller).delays().clear();
}

// The same on the groups page, with the main group's card open.
void BM_RefreshGroupsPage(benchmark::State& state) {
    WinGroups page(*profile().controller);
    page.resize(900, 640);
    page.toggle(QStringLiteral("Proxy"));
    refreshAfterReadings(state, page);
}

BENCHMARK(BM_BuildNodesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterNodes)->Arg(1)->Arg(0)->ArgNames({"narrow"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshNodesPage)->Arg(0)->Arg(1)->ArgNames({"byDelay"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNodes)->Arg(0)->Arg(1)->ArgNames({"byDelay"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshGroupsPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
