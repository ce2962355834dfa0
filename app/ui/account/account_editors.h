#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "desktop/hotkey.h"
#include "state/app_strings.h"

class QComboBox;
class QKeyEvent;
class QPlainTextEdit;
class QToolButton;

// The small editors of the account page. Each keeps what the user is typing; the page hands them
// the controller's values and does the saving.

// A hotkey from a key press: the key as the keyboard names it (upper-cased) with the modifiers held;
// none when the key is not a letter, digit or F1-F12 (a modifier alone, for example). Whether the
// modifiers are enough is the input box's concern.
std::optional<Hotkey> hotkeyFromKeyEvent(const QKeyEvent& event);

// The local proxy port: submits the trimmed text on Enter and when it loses the focus, unless the
// text is the current port or was the last text submitted.
class PortBox : public QLineEdit {
    Q_OBJECT
public:
    PortBox(std::function<int()> currentPort, QWidget* parent = nullptr);
    void submit();
    const std::optional<QString>& lastSubmitted() const { return _lastSubmitted; }

signals:
    void submitted(const QString& text);

private:
    std::function<int()> _currentPort;
    std::optional<QString> _lastSubmitted;
};

// The button of the hotkey box: while recording it takes every key press and turns it into a
// hotkey; any other time it is an ordinary button.
class HotkeyButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    bool recording() const { return _recording; }
    void setRecording(bool on);

signals:
    void recordingChanged(bool recording);
    // A combination with Ctrl, Alt or Win; recording has stopped.
    void chosen(const Hotkey& hotkey);
    // A key without Ctrl, Alt or Win; recording goes on.
    void needsModifier();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool _recording = false;
};

// The global hotkey: the recording button and, while a hotkey is set, a small clear button.
class HotkeyBox : public QWidget {
    Q_OBJECT
public:
    explicit HotkeyBox(QWidget* parent = nullptr);
    void present(const std::optional<Hotkey>& current, const AppStrings& strings);
    HotkeyButton* button() const { return _button; }
    QToolButton* clearButton() const { return _clear; }

signals:
    // A new hotkey, or none to clear it.
    void save(const std::optional<Hotkey>& hotkey);
    void needsModifier();

private:
    void refresh();

    HotkeyButton* _button;
    QToolButton* _clear;
    std::optional<Hotkey> _current;
    const AppStrings* _strings = nullptr;
};

// One private IPv4 address of this machine for the LAN-access line, with its interface's name.
struct LanAddress {
    QString interfaceName;
    QString address;
};

// The addresses other devices can use: private IPv4 ranges only (10/8, 172.16/12, 192.168/16,
// 100.64/10), as "address（interface）" entries.
QStringList lanAddressEntries(const QList<LanAddress>& addresses);
// The machine's addresses, loopback left out.
QList<LanAddress> machineAddresses();

// The line under the LAN-access switch, read again on every refresh.
class LanAddresses : public QLabel {
    Q_OBJECT
public:
    explicit LanAddresses(QWidget* parent = nullptr);
    // `port`: the port in use; `pending`: a configured port that applies at the next connect.
    void present(int port, std::optional<int> pending, const AppStrings& strings);
    // Where the addresses come from (tests); empty = machineAddresses().
    void setSource(std::function<QList<LanAddress>()> source) { _source = std::move(source); }

private:
    std::function<QList<LanAddress>()> _source;
};

// The custom bypass entries: a multi-line field and Save.
class BypassBox : public QWidget {
    Q_OBJECT
public:
    // `save` stores the text and says whether it was taken; `stored` gives the normalised entries.
    BypassBox(std::function<QCoro::Task<bool>(QString)> save, std::function<QStringList()> stored,
              QWidget* parent = nullptr);
    void present(const AppStrings& strings);
    QPlainTextEdit* field() const { return _field; }
    QPushButton* saveButton() const { return _saveButton; }
    bool busy() const { return _busy; }
    QCoro::Task<void> saveNow();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    std::function<QCoro::Task<bool>(QString)> _save;
    std::function<QStringList()> _stored;
    QLabel* _icon;
    QLabel* _title;
    QPushButton* _saveButton;
    QPlainTextEdit* _field;
    QLabel* _help;
    bool _busy = false;
};

// The fake-IP range: two presets and a custom range typed into a field.
class FakeIpBox : public QWidget {
    Q_OBJECT
public:
    FakeIpBox(std::function<QCoro::Task<bool>(QString)> save, const QString& current,
              QWidget* parent = nullptr);
    void present(const QString& current, const AppStrings& strings);
    QComboBox* choice() const { return _choice; }
    QLineEdit* field() const { return _field; }
    QPushButton* saveButton() const { return _saveButton; }
    bool editing() const { return _editing; }
    bool busy() const { return _busy; }
    // Applies a text (the field's, or a preset's value).
    QCoro::Task<void> apply(QString text);

    static const QString kSecondPreset; // "198.19.0.1/16"

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshIcon();
    void chosen(int index);

    std::function<QCoro::Task<bool>(QString)> _save;
    QString _current;
    const AppStrings* _strings = nullptr;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _subtitle;
    QComboBox* _choice;
    QLineEdit* _field;
    QPushButton* _saveButton;
    bool _editing = false;
    bool _busy = false;
};
