#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "desktop/hotkey.h"

class AppController;
class BypassBox;
class FakeIpBox;
class FormatException;
class HotkeyBox;
class LanAddresses;
class LogView;
class PortBox;
class QLabel;
class QProgressBar;
class QPushButton;
class SettingsRow;
class ToggleSwitch;

// The account page: the signed-in account and its plan, and the client's settings. Every control
// shows the controller's current value and hands each change to the controller; the page itself
// keeps only what the user is typing in its editors.
class WinAccount : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Selects the shell's home page (before signing out).
        std::function<void()> selectHome;
        // The manual update check, with the page as the place for its messages and dialog.
        std::function<void(QPointer<QObject> context)> checkForUpdates;
    };

    WinAccount(AppController& controller, Hooks hooks, QWidget* parent = nullptr);

    // --- Actions (the controls call these) --------------------------------------------------------
    QCoro::Task<void> _refreshSubscription();
    QCoro::Task<void> _copyDiagnostics();
    // Opens the log view over the window (or brings the open one forward).
    void _openLogs();
    QCoro::Task<void> _savePort(QString text);
    QCoro::Task<void> _setAutoStart(bool on);
    QCoro::Task<void> _saveHotkey(std::optional<Hotkey> hotkey);
    QCoro::Task<void> _setLanBypass(bool on);
    QCoro::Task<void> _setAllowLan(bool on);
    // Runs a settings change and reports it: the reconnect note when it applies on the next
    // connect, else `doneText` (if any); a failure in the error bar, an overlap with the fake-IP
    // range as such, a format error through `badFormat` (if given). True when it was saved.
    QCoro::Task<bool> _apply(QCoro::Task<bool> change, QString doneText,
                             std::function<void(const FormatException&)> badFormat = {});
    QCoro::Task<bool> _saveBypass(QString text);
    QCoro::Task<bool> _saveFakeIp(QString text);
    QCoro::Task<void> _logout();

    // --- Widgets (tests look at them) -------------------------------------------------------------
    QLabel* emailLabel() const { return _email; }
    QLabel* planLabel() const { return _planName; }
    QProgressBar* planBar() const { return _planBar; }
    QLabel* planUsage() const { return _planUsage; }
    QPushButton* refreshButton() const { return _refreshButton; }
    QPushButton* updateButton() const { return _updateButton; }
    QPushButton* diagnosticsButton() const { return _diagnosticsButton; }
    QPushButton* logsButton() const { return _logsButton; }
    // The open log view, if any.
    LogView* logView() const;
    PortBox* portBox() const { return _portBox; }
    ToggleSwitch* autoStartSwitch() const { return _autoStartSwitch; }
    HotkeyBox* hotkeyBox() const { return _hotkeyBox; }
    QPushButton* languageButton() const { return _languageButton; }
    ToggleSwitch* lanBypassSwitch() const { return _lanBypassSwitch; }
    ToggleSwitch* allowLanSwitch() const { return _allowLanSwitch; }
    LanAddresses* lanAddresses() const { return _lanAddresses; }
    BypassBox* bypassBox() const { return _bypassBox; }
    FakeIpBox* fakeIpBox() const { return _fakeIpBox; }
    QPushButton* signOutButton() const { return _signOutButton; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildAccountCard(QWidget* parent);
    QWidget* buildSettingsCard(QWidget* parent);
    QWidget* buildLanCard(QWidget* parent);
    QWidget* buildSignOutCard(QWidget* parent);
    void refresh();
    void refreshIcons();
    void _showOverlap(const QString& entry, const QString& range);
    void _showError(const QString& title, const QString& content = {});

    AppController& _controller;
    Hooks _hooks;

    QLabel* _title = nullptr;
    QLabel* _accountIcon = nullptr;
    QLabel* _email = nullptr;
    QLabel* _noPlan = nullptr;
    QLabel* _planName = nullptr;
    QProgressBar* _planBar = nullptr;
    QLabel* _planUsage = nullptr;
    SettingsRow* _refreshRow = nullptr;
    QPushButton* _refreshButton = nullptr;
    SettingsRow* _updateRow = nullptr;
    QPushButton* _updateButton = nullptr;
    SettingsRow* _diagnosticsRow = nullptr;
    QPushButton* _diagnosticsButton = nullptr;
    QPushButton* _logsButton = nullptr;
    QPointer<LogView> _logView;
    SettingsRow* _portRow = nullptr;
    PortBox* _portBox = nullptr;
    SettingsRow* _autoStartRow = nullptr;
    ToggleSwitch* _autoStartSwitch = nullptr;
    SettingsRow* _hotkeyRow = nullptr;
    HotkeyBox* _hotkeyBox = nullptr;
    SettingsRow* _languageRow = nullptr;
    QPushButton* _languageButton = nullptr;
    QLabel* _lanSection = nullptr;
    SettingsRow* _lanBypassRow = nullptr;
    ToggleSwitch* _lanBypassSwitch = nullptr;
    SettingsRow* _allowLanRow = nullptr;
    ToggleSwitch* _allowLanSwitch = nullptr;
    LanAddresses* _lanAddresses = nullptr;
    BypassBox* _bypassBox = nullptr;
    FakeIpBox* _fakeIpBox = nullptr;
    SettingsRow* _signOutRow = nullptr;
    QPushButton* _signOutButton = nullptr;
};

// Puts the account page into the shell's page registry; `checkForUpdates` runs the manual check.
void registerAccountPage(std::function<void(QPointer<QObject> context)> checkForUpdates);
