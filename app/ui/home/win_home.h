#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class AppController;
class BusyButton;
class QAbstractButton;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class ProgressRing;
class ToggleSwitch;
class TrafficMonitor;
class DelayText;
class Stat;

// The home page: the connect switch and state, the outbound mode, the local proxy address, TUN, the
// live traffic tiles, the current node with its delay, and the plan. Everything is read from the
// controller and from the page's own traffic monitor; either notifying refreshes the page in place.
class WinHome : public QWidget {
    Q_OBJECT
public:
    // `onOpenNodes` opens the nodes page; `samplePeriod` is the traffic monitor's.
    explicit WinHome(AppController& controller, std::function<void()> onOpenNodes = {},
                     QWidget* parent = nullptr,
                     std::chrono::milliseconds samplePeriod = std::chrono::seconds(1));
    ~WinHome() override;

    // Whether this page is the shell's selected page (and the window visible); traffic is sampled
    // only while it is. Inside the shell it follows the page's PageActive.
    void setPageActive(bool active);
    // Makes this page the shell's home page, with the nodes page behind its "All nodes" buttons.
    static void registerAsHomePage();
    TrafficMonitor& monitor() const { return *_monitor; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _build();
    QWidget* _buildBanner();
    QWidget* _buildConnectionCard();
    QWidget* _buildTiles();
    QWidget* _buildNodeCard();
    QWidget* _buildPlanCard();
    // Shows the controller's and the monitor's current values in the existing widgets.
    void _refresh();
    void _syncMonitor();
    // Icons and colours drawn from the current theme.
    void _applyTheme();
    bool _busy() const;

    QCoro::Task<void> _toggle();
    // Connects through the system proxy this once, when TUN could not be had.
    QCoro::Task<void> _connectWithoutTun();
    QCoro::Task<void> _switchConnection(bool withoutTun);
    QCoro::Task<void> _test();
    QCoro::Task<void> _refreshSubscription();
    QCoro::Task<void> _setTun(bool on);
    void _copyProxyAddress();
    void _closeBanner();

    AppController& _controller;
    std::function<void()> _onOpenNodes;
    TrafficMonitor* _monitor;
    bool _toggling = false;
    // The widget the focus went to when the busy connect switch was disabled under it.
    QPointer<QWidget> _focusWhileBusy;
    bool _switchLostFocus = false;
    bool _testing = false;
    bool _pageActive = true;

    QLabel* _title = nullptr;
    QFrame* _banner = nullptr;
    QLabel* _bannerIcon = nullptr;
    QLabel* _bannerTitle = nullptr;
    QLabel* _bannerText = nullptr;
    QToolButton* _bannerClose = nullptr;

    QWidget* _dot = nullptr;
    QLabel* _stateText = nullptr;
    ProgressRing* _busyRing = nullptr;
    ToggleSwitch* _connectSwitch = nullptr;
    QLabel* _modeLabel = nullptr;
    std::array<QPushButton*, 3> _modeButtons{};
    QFrame* _divider = nullptr;
    QLabel* _proxyLabel = nullptr;
    QPushButton* _proxyAddress = nullptr;
    QLabel* _proxyPending = nullptr; // the configured address while the core runs on another port
    QLabel* _tunLabel = nullptr;
    ToggleSwitch* _tunSwitch = nullptr;
    QLabel* _tunDescription = nullptr;

    std::array<Stat*, 4> _tiles{};

    QLabel* _nodeHeading = nullptr;
    QToolButton* _nodesIcon = nullptr;
    QLabel* _nodeName = nullptr;
    QLabel* _nodeIcon = nullptr;
    DelayText* _nodeDelay = nullptr;
    QPushButton* _allNodes = nullptr;
    BusyButton* _testButton = nullptr;

    QLabel* _planHeading = nullptr;
    QToolButton* _refreshIcon = nullptr;
    QLabel* _planName = nullptr;
    QProgressBar* _planBar = nullptr;
    QLabel* _planUsage = nullptr;
    QLabel* _planExpiry = nullptr;
};
