#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "state/stats_data.h"
#include "ui/stats/sites_export.h"
#include "ui/widgets/choice_box.h"

class AppController;
class DailyBars;
class HostListModel;
class Legend;
class ProgressRing;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SettingsRow;
class ToggleSwitch;

// The traffic statistics page: the recording switch and clearing, totals for today and the last 7
// and 30 days, the daily bar chart, and the visited sites with range, sort, route and search,
// revealed 20 rows at a time as the list is scrolled to its end. Reloads every 10 seconds while it
// is the page on screen, and at once when it comes back on screen.
class WinStats : public QWidget {
    Q_OBJECT
public:
    explicit WinStats(AppController& controller, QWidget* parent = nullptr);

    static constexpr int kPageStep = 20;
    static constexpr std::chrono::milliseconds kReloadEvery{10000};

    // --- State --------------------------------------------------------------------------------
    const std::shared_ptr<StatsData>& data() const { return _data; }
    int rangeDays() const { return _rangeDays; }
    StatsSort sort() const { return _sort; }
    StatsRoute route() const { return _route; }
    const QString& query() const { return _query; }
    int limit() const { return _limit; }
    // Site rows in the list now, and the length of the whole filtered list.
    int shown() const;
    qsizetype total() const { return _hosts.size(); }
    // Loads that have completed (each replaces the data).
    int loadCount() const { return _loadCount; }
    bool reloadTimerRunning() const { return _timer.isActive(); }

    // Asks the store for the last 30 days and shows them.
    QCoro::Task<void> _load();
    // Asks for confirmation, then clears every record and shows the empty store.
    QCoro::Task<void> _clear();

    // Asks where to save the site list as it is shown now (range, route, search and order, every
    // row, not only those revealed so far), then saves it there as CSV.
    void exportSites();
    // Saves the rows to `path` as CSV and says how that went in an info bar; true when saved.
    bool exportSitesTo(const QString& path, const QList<HostStat>& rows);
    bool exportSitesTo(const QString& path) { return exportSitesTo(path, _hosts); }
    // How the page asks for the file: by default the system's save dialog; tests answer themselves.
    using ExportChooser = std::function<void(const QString& suggested, SitesExport::Chosen chosen)>;
    void setExportChooser(ExportChooser chooser) { _exportChooser = std::move(chooser); }

    // --- Widgets (tests look at them) ---------------------------------------------------------
    ToggleSwitch* recordSwitch() const { return _recordSwitch; }
    QPushButton* clearButton() const { return _clearButton; }
    QFrame* offInfo() const { return _offInfo; }
    QLabel* totalLabel(int card) const { return _cardTotal[card]; }
    QLabel* splitLabel(int card) const { return _cardSplit[card]; }
    QLabel* directionLabel(int card) const { return _cardDirection[card]; }
    DailyBars* chart() const { return _chart; }
    QComboBox* rangeBox() const { return _rangeBox; }
    QComboBox* sortBox() const { return _sortBox; }
    QComboBox* routeBox() const { return _routeBox; }
    QLineEdit* searchEdit() const { return _search; }
    QPushButton* exportButton() const { return _exportButton; }
    QLabel* countLine() const { return _countLine; }
    QLabel* emptyText() const { return _emptyText; }
    QLabel* unattributedLine() const { return _unattributedLine; }
    QListView* list() const { return _list; }
    HostListModel* model() const { return _model; }
    QScrollArea* scrollArea() const { return _scroll; }
    ProgressRing* ring() const { return _ring; }

    // The four tooltip lines of a day's bar.
    QString barToolTip(const DayStats& day) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildSettingsCard();
    QWidget* buildSummaryCards();
    QWidget* buildChartCard();
    QWidget* buildListHeader();
    void refresh();
    void applyTheme();
    void setActive(bool active);
    void filtersChanged();
    // Reveals more rows once the last shown row has come into view.
    void checkEndReached();
    QCoro::Task<void> _setRecording(bool on);

    AppController& _controller;
    std::shared_ptr<StatsData> _data;
    QList<HostStat> _hosts;
    int _rangeDays = 1;
    StatsSort _sort = StatsSort::traffic;
    StatsRoute _route = StatsRoute::all;
    QString _query;
    int _limit = kPageStep;
    bool _active = true;
    bool _loading = false;
    bool _loadAgain = false;
    int _loadCount = 0;
    QTimer _timer;

    QLabel* _title = nullptr;
    QStackedWidget* _body = nullptr;
    ProgressRing* _ring = nullptr;
    QScrollArea* _scroll = nullptr;
    SettingsRow* _recordRow = nullptr;
    ToggleSwitch* _recordSwitch = nullptr;
    SettingsRow* _clearRow = nullptr;
    QPushButton* _clearButton = nullptr;
    QFrame* _offInfo = nullptr;
    QLabel* _offInfoIcon = nullptr;
    QLabel* _offInfoText = nullptr;
    std::array<QLabel*, 3> _cardLabel{};
    std::array<QLabel*, 3> _cardTotal{};
    std::array<QLabel*, 3> _cardSplit{};
    std::array<QLabel*, 3> _cardDirection{};
    QLabel* _chartTitle = nullptr;
    Legend* _proxyLegend = nullptr;
    Legend* _directLegend = nullptr;
    DailyBars* _chart = nullptr;
    QLabel* _listTitle = nullptr;
    ChoiceBox* _rangeBox = nullptr;
    ChoiceBox* _sortBox = nullptr;
    ChoiceBox* _routeBox = nullptr;
    QLineEdit* _search = nullptr;
    QAction* _searchAction = nullptr;
    QPushButton* _exportButton = nullptr;
    ExportChooser _exportChooser;
    QLabel* _countLine = nullptr;
    QFrame* _listCard = nullptr;
    QListView* _list = nullptr;
    HostListModel* _model = nullptr;
    QLabel* _emptyText = nullptr;
    QLabel* _unattributedLine = nullptr;
};

// Puts the statistics page into the shell's page registry.
void registerStatsPage();
