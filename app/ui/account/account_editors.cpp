/*
 * Builds the account page's small editors and the helpers behind them. While recording,
 * HotkeyButton turns each key press into a Hotkey through hotkeyFromKeyEvent. HotkeyBox wraps that
 * button, redraws its label from the last presented value, and turns a choice or the clear button
 * into a save signal. The LAN line keeps only the machine's private IPv4 addresses and adds the
 * port to each. BypassBox and FakeIpBox pass their text to an awaited save callback, and a busy
 * flag disables their controls until it returns. HotkeyBox and FakeIpBox keep a pointer to the
 * AppStrings they are given, so those strings must outlive them.
 */
#include "ui/account/account_editors.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "profile/fake_ip_range.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/digits_validator.h"

namespace {

// Widths of the port field and the fake-IP range field, and the side of the row icons, all in
// pixels.
constexpr int kPortWidth = 120;
constexpr int kRangeWidth = 200;
constexpr int kIconSize = 20;

// Renders the code point as a pixmap tinted with the theme's primary text colour at the time of
// the call. A pixmap keeps that colour, so the boxes call this again when the palette or style
// changes.
QPixmap rowIcon(char32_t codePoint) {
    return fluentIcon(fluentIconForCodePoint(codePoint), currentTheme().textPrimary, kIconSize)
        .pixmap(kIconSize, kIconSize);
}

// An address as four decimal numbers, or none.
std::optional<std::array<int, 4>> dottedQuad(const QString& text) {
    // Exactly four dot-separated parts are required, so "1.2.3" and "1.2.3.4.5" both give none.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // Each part must be one to three plain digits before toInt runs, which keeps out signs,
        // spaces and long numbers. Leading zeros pass, so "010" reads as 10.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        octets[size_t(i)] = part.toInt();
        if (octets[size_t(i)] > 255)
            return std::nullopt;
    }
    return octets;
}

bool isLanAddress(const std::array<int, 4>& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 100 && a[1] >= 64 && a[1] <= 127);
}

} // namespace

std::optional<Hotkey> hotkeyFromKeyEvent(const QKeyEvent& event) {
    const int key = event.key();
    // A key that Qt cannot identify gives no hotkey.
    if (key == 0 || key == Qt::Key_unknown)
        return std::nullopt;
    // The key as the layout names it: "K", "7", "F5"; modifiers alone name themselves ("Ctrl").
    const QString name = QKeySequence(key).toString(QKeySequence::PortableText).toUpper();
    // The name is checked after upper-casing, so isValidKey only ever sees names such as "K" or
    // "F5".
    if (!Hotkey::isValidKey(name))
        return std::nullopt;
    Hotkey hotkey;
    hotkey.key = name;
    const Qt::KeyboardModifiers held = event.modifiers();
    // The flags come from the event's own modifier state, so they describe what was held when the
    // key went down. Meta is stored as win.
    hotkey.ctrl = held.testFlag(Qt::ControlModifier);
    hotkey.alt = held.testFlag(Qt::AltModifier);
    hotkey.shift = held.testFlag(Qt::ShiftModifier);
    hotkey.win = held.testFlag(Qt::MetaModifier);
    return hotkey;
}

// --- PortBox -------------------------------------------------------------------------------------

PortBox::PortBox(std::function<int()> currentPort, QWidget* parent)
    : QLineEdit(parent)
    , _currentPort(std::move(currentPort)) {
    setObjectName(QStringLiteral("portBox"));
    setFixedWidth(kPortWidth);
    setPlaceholderText(QStringLiteral("7689"));
    setText(QString::number(_currentPort()));
    setInputMethodHints(Qt::ImhDigitsOnly);
    setValidator(new DigitsValidator(5, this));
    // Enter, and leaving the field (a click elsewhere), both submit.
    connect(this, &QLineEdit::editingFinished, this, &PortBox::submit);
}

void PortBox::submit() {
    const QString text = this->text().trimmed();
    // Both checks are needed because editingFinished fires on Enter and again when the focus then
    // leaves. With current port 7689, typing 8000 and pressing Enter emits "8000" once; the focus
    // loss that follows finds it equal to _lastSubmitted and returns. Text equal to the current
    // port, such as "7689", is never emitted.
    if (text == QString::number(_currentPort()) || text == _lastSubmitted)
        return;
    // _lastSubmitted is set before the emit, so a handler that moves the focus and triggers
    // editingFinished again finds the text already recorded.
    _lastSubmitted = text;
    emit submitted(text);
}

// --- HotkeyButton and HotkeyBox ----------------------------------------------------------------

void HotkeyButton::setRecording(bool on) {
    // Returning on an unchanged state keeps recordingChanged from firing twice, for example when a
    // focus loss stops a recording that Escape has already ended.
    if (_recording == on)
        return;
    _recording = on;
    // Taking the focus makes the following key presses arrive at this button, even when recording
    // was started from code rather than by a click.
    if (on)
        setFocus(Qt::OtherFocusReason);
    emit recordingChanged(on);
}

bool HotkeyButton::event(QEvent* event) {
    // While recording, a combination that is also a shortcut of ours comes here, not to the shortcut.
    if (_recording && event->type() == QEvent::ShortcutOverride) {
        // Returning true ends dispatch here, so the key press that follows reaches keyPressEvent.
        // Outside recording, events take the base button's usual path.
        event->accept();
        return true;
    }
    return QPushButton::event(event);
}

void HotkeyButton::keyPressEvent(QKeyEvent* event) {
    if (!_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // The press is accepted even when it yields nothing, so keys typed during recording do not
    // propagate to the parent widgets.
    event->accept();
    // Auto-repeat from a held key is dropped, so holding a key does not emit chosen or
    // needsModifier again and again.
    if (event->isAutoRepeat())
        return;
    // Escape cancels: recording stops, no hotkey is chosen and the stored one stays as it was.
    // Escape therefore can never be recorded as a key.
    if (event->key() == Qt::Key_Escape) {
        setRecording(false);
        return;
    }
    const std::optional<Hotkey> hotkey = hotkeyFromKeyEvent(*event);
    // A modifier pressed on its own gives none here, and recording simply waits for the next key.
    if (!hotkey)
        return;
    // Shift alone does not count. Ctrl+Shift+K is chosen, while Shift+K or a plain K only emit
    // needsModifier and leave recording on.
    if (hotkey->ctrl || hotkey->alt || hotkey->win) {
        // Recording is switched off before chosen is emitted, so handlers already see recording()
        // as false and the label already redrawn through recordingChanged.
        setRecording(false);
        emit chosen(*hotkey);
    } else {
        emit needsModifier();
    }
}

void HotkeyButton::keyReleaseEvent(QKeyEvent* event) {
    if (_recording) {
        // Releases are swallowed too while recording, so the base button never handles a release
        // whose press it did not receive.
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void HotkeyButton::focusOutEvent(QFocusEvent* event) {
    // Losing the focus, by a click elsewhere or a window switch, ends recording without a choice.
    QPushButton::focusOutEvent(event);
    setRecording(false);
}

HotkeyBox::HotkeyBox(QWidget* parent)
    : QWidget(parent)
    , _button(new HotkeyButton(this))
    , _clear(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    _button->setObjectName(QStringLiteral("hotkeyButton"));
    // Neither the record button nor the clear button becomes an auto-default, so Enter in an
    // enclosing dialog does not press them.
    _button->setAutoDefault(false);
    _button->setMinimumWidth(140);
    _clear->setObjectName(QStringLiteral("hotkeyClear"));
    _clear->setAutoRaise(true);
    setWidgetRole(_clear, WidgetRole::subtleButton);
    layout->addWidget(_button);
    layout->addWidget(_clear);
    // A click only starts recording. Clicking again while recording changes nothing; recording
    // ends through a choice, Escape or a focus loss.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (!_button->recording())
            _button->setRecording(true);
    });
    // Each start and stop of recording redraws the label and the clear button.
    connect(_button, &HotkeyButton::recordingChanged, this, &HotkeyBox::refresh);
    // The hotkey already carries Ctrl, Alt or Win and is forwarded unchanged as the save request.
    // _current does not change until present is called again.
    connect(_button, &HotkeyButton::chosen, this, [this](const Hotkey& hotkey) { emit save(hotkey); });
    connect(_button, &HotkeyButton::needsModifier, this, &HotkeyBox::needsModifier);
    // The clear button asks for no hotkey through the same save signal.
    connect(_clear, &QToolButton::clicked, this, [this] { emit save(std::nullopt); });
}

void HotkeyBox::present(const std::optional<Hotkey>& current, const AppStrings& strings) {
    // The strings are kept by pointer for later refreshes, so the AppStrings passed in must stay
    // alive while this box exists.
    _current = current;
    _strings = &strings;
    refresh();
}

void HotkeyBox::refresh() {
    // There are no strings before the first present, yet recordingChanged can already call this,
    // so it does nothing until then.
    if (!_strings)
        return;
    const AppStrings& s = *_strings;
    const bool recording = _button->recording();
    // Recording wins over the stored value: while recording, the label is the recording prompt
    // even if a hotkey is set. Otherwise it is the hotkey's label, or the not-set text.
    _button->setText(recording  ? s.accountHotkeyRecording
                     : _current ? _current->label()
                                : s.accountHotkeyNotSet);
    // The accent colour marks recording.
    _button->setStyleSheet(recording ? QStringLiteral("color: %1;").arg(currentTheme().accentColor().name())
                                     : QString());
    // The accessible name puts the field's name before the visible label, so screen readers
    // announce the current state.
    _button->setAccessibleName(s.accountHotkey + QStringLiteral(": ") + _button->text());
    // The clear button shows only when there is a hotkey to clear and no recording is under way.
    _clear->setVisible(_current.has_value() && !recording);
    // The icon is rebuilt on each refresh with the theme's secondary text colour at that moment.
    _clear->setIcon(fluentIcon(fluentIconForCodePoint(0xE894), currentTheme().textSecondary, 14));
    _clear->setToolTip(s.accountHotkeyCleared);
    _clear->setAccessibleName(s.accountClearHotkey);
}

// --- LAN addresses ---------------------------------------------------------------------------------

QStringList lanAddressEntries(const QList<LanAddress>& addresses) {
    QStringList entries;
    for (const LanAddress& one : addresses) {
        const auto quad = dottedQuad(one.address);
        if (quad && isLanAddress(*quad))
            entries << one.address + QStringLiteral("（") + one.interfaceName + QStringLiteral("）");
    }
    return entries;
}

QList<LanAddress> machineAddresses() {
    QList<LanAddress> result;
    // Loopback interfaces are skipped whole, and so are loopback and non-IPv4 addresses on the
    // other interfaces, so IPv6 addresses never reach the list. An interface with two IPv4
    // addresses yields two entries.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString name = iface.humanReadableName();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isLoopback() || ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            result << LanAddress{name, ip.toString()};
        }
    }
    return result;
}

LanAddresses::LanAddresses(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("lanAddresses"));
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrap(true);
    setTextRole(this, TextRole::caption);
    setSecondaryText(this);
}

void LanAddresses::present(int port, std::optional<int> pending, const AppStrings& strings) {
    // The addresses are read again on every present, from the setSource function when one is set.
    const QList<LanAddress> addresses = _source ? _source() : machineAddresses();
    QStringList entries;
    for (QString entry : lanAddressEntries(addresses)) {
        // The port goes right after the address, before the interface's name.
        const qsizetype paren = entry.indexOf(QStringLiteral("（"));
        entry.insert(paren, u':' + QString::number(port));
        entries << entry;
    }
    // With no entries, the text is only the no-address message. Otherwise the entries follow the
    // prefix, joined by the ideographic comma.
    QString text = entries.isEmpty() ? strings.accountNoLanAddress
                                     : strings.accountUseOnOtherDevices + entries.join(QStringLiteral("、"));
    // The pending-port note is added only when at least one address is shown. The addresses
    // themselves keep the port in use, not the pending one.
    if (pending && !entries.isEmpty())
        text += u'\n' + strings.accountPort + QStringLiteral(" %1 · ").arg(*pending) +
                strings.appliesOnNextConnect;
    setText(text);
}

// --- BypassBox -----------------------------------------------------------------------------------

BypassBox::BypassBox(std::function<QCoro::Task<bool>(QString)> save, std::function<QStringList()> stored,
                     QWidget* parent)
    : QWidget(parent)
    , _save(std::move(save))
    , _stored(std::move(stored))
    , _icon(new QLabel(this))
    , _title(plainLabel({}, this))
    , _saveButton(new QPushButton(this))
    , _field(new QPlainTextEdit(this))
    , _help(plainLabel({}, this, TextRole::caption)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    _icon->setFixedSize(kIconSize, kIconSize);
    header->addWidget(_icon);
    header->addWidget(_title, 1);
    _saveButton->setObjectName(QStringLiteral("bypassSave"));
    _saveButton->setAutoDefault(false);
    header->addWidget(_saveButton);
    layout->addLayout(header);
    _field->setObjectName(QStringLiteral("bypassField"));
    // The field opens with the stored entries, one per line.
    _field->setPlainText(_stored().join(u'\n'));
    // Tab moves the focus instead of inserting a tab character.
    _field->setTabChangesFocus(true);
    const int line = _field->fontMetrics().lineSpacing();
    // The field's height stays between four and eight text lines plus 16 pixels; with 20-pixel
    // lines, that is 96 to 176 pixels.
    _field->setMinimumHeight(4 * line + 16);
    _field->setMaximumHeight(8 * line + 16);
    layout->addWidget(_field);
    _help->setWordWrap(true);
    setSecondaryText(_help);
    layout->addWidget(_help);
    // The returned task is discarded. saveNow's own busy check stops a second click while a save
    // is running.
    connect(_saveButton, &QPushButton::clicked, this, [this] { saveNow(); });
    refreshIcon();
}

void BypassBox::present(const AppStrings& strings) {
    _title->setText(strings.accountCustomBypass);
    _saveButton->setText(strings.accountSave);
    // The button follows _busy, so presenting again during a save keeps it disabled.
    _saveButton->setEnabled(!_busy);
    _field->setAccessibleName(strings.accountCustomBypass);
    _help->setText(strings.accountBypassHelp);
}

QCoro::Task<void> BypassBox::saveNow() {
    // A second call during a save returns at once, so two saves never overlap.
    if (_busy)
        co_return;
    // The widget can be destroyed while the save is awaited. The guarded pointer is checked
    // afterwards, before any member is touched.
    QPointer<BypassBox> self(this);
    _busy = true;
    _saveButton->setEnabled(false);
    bool taken = false;
    try {
        taken = co_await _save(_field->toPlainText());
    } catch (...) {
        // A save that throws is treated as not taken.
        taken = false;
    }
    if (!self)
        co_return;
    // When the text is taken, the field is replaced by the stored, normalised entries, so the user
    // sees what was kept. When it is not taken, the typed text stays in place for correction.
    if (taken)
        _field->setPlainText(_stored().join(u'\n'));
    _busy = false;
    _saveButton->setEnabled(true);
}

void BypassBox::refreshIcon() {
    _icon->setPixmap(rowIcon(0xE8AF));
}

void BypassBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The pixmap keeps the colour it was drawn with, so it is redrawn when the palette or style
    // changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon();
}

// --- FakeIpBox -----------------------------------------------------------------------------------

const QString FakeIpBox::kSecondPreset = QStringLiteral("198.19.0.1/16");

FakeIpBox::FakeIpBox(std::function<QCoro::Task<bool>(QString)> save, const QString& current, QWidget* parent)
    : QWidget(parent)
    , _save(std::move(save))
    , _current(current)
    , _icon(new QLabel(this))
    , _title(plainLabel({}, this))
    , _subtitle(plainLabel({}, this, TextRole::caption))
    , _choice(new QComboBox(this))
    , _field(new QLineEdit(this))
    , _saveButton(new QPushButton(this)) {
    // An empty value means the default range and kSecondPreset means the second preset. Any other
    // value starts in custom editing, with the field showing that value.
    _editing = !current.isEmpty() && current != kSecondPreset;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    _icon->setFixedSize(kIconSize, kIconSize);
    header->addWidget(_icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _subtitle->setWordWrap(true);
    setSecondaryText(_subtitle);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _choice->setObjectName(QStringLiteral("fakeIpChoice"));
    for (int i = 0; i < 3; ++i)
        _choice->addItem(QString());
    _field->setObjectName(QStringLiteral("fakeIpField"));
    _field->setFixedWidth(kRangeWidth);
    _field->setText(_editing ? FakeIpRange::display(current) : QString());
    _saveButton->setObjectName(QStringLiteral("fakeIpSave"));
    _saveButton->setAutoDefault(false);
    row->addWidget(_choice);
    row->addWidget(_field);
    row->addWidget(_saveButton);
    row->addStretch();
    layout->addLayout(row);

    // activated fires only on a user's choice, so the index changes made in refresh never call
    // chosen.
    connect(_choice, &QComboBox::activated, this, &FakeIpBox::chosen);
    // Enter in the field applies its text unless a save is running; the Save button relies on
    // apply's own busy check.
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        if (!_busy)
            apply(_field->text());
    });
    connect(_saveButton, &QPushButton::clicked, this, [this] { apply(_field->text()); });
    refreshIcon();
}

void FakeIpBox::present(const QString& current, const AppStrings& strings) {
    _current = current;
    _strings = &strings;
    refresh();
}

void FakeIpBox::refresh() {
    if (!_strings)
        return;
    const AppStrings& s = *_strings;
    _title->setText(s.accountFakeIp);
    _subtitle->setText(s.accountFakeIpHint);
    _choice->setItemText(
        0, QString(s.accountFakeIpDefault)
               .replace(QStringLiteral("{range}"), FakeIpRange::display(FakeIpRange::defaultRange)));
    _choice->setItemText(1, FakeIpRange::display(kSecondPreset));
    _choice->setItemText(2, s.accountFakeIpCustom);
    _choice->setAccessibleName(s.accountFakeIp);
    {
        // The blocker keeps this selection, made from code, from emitting the combo's change
        // signals to any listener.
        const QSignalBlocker block(_choice);
        _choice->setCurrentIndex(_editing ? 2 : _current == kSecondPreset ? 1 : _current.isEmpty() ? 0 : 2);
    }
    // While a save runs, the combo and the Save button are disabled, so no second choice can
    // start.
    _choice->setEnabled(!_busy);
    // The field and the Save button appear only in custom editing.
    _field->setVisible(_editing);
    _field->setAccessibleName(s.accountFakeIp);
    _saveButton->setVisible(_editing);
    _saveButton->setText(s.accountSave);
    _saveButton->setEnabled(!_busy);
}

void FakeIpBox::chosen(int index) {
    // Choosing custom saves nothing yet. It shows the field and focuses it for typing, and the
    // text is applied later, on Enter or Save.
    if (index == 2) {
        _editing = true;
        refresh();
        _field->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A preset leaves editing and saves at once: index 1 saves kSecondPreset and index 0 an empty
    // text. Choosing the current preset again saves again.
    _editing = false;
    refresh();
    apply(index == 1 ? kSecondPreset : QString());
}

QCoro::Task<void> FakeIpBox::apply(QString text) {
    if (_busy)
        co_return;
    QPointer<FakeIpBox> self(this);
    _busy = true;
    // Refreshing after setting busy disables the controls before the save is awaited.
    refresh();
    try {
        // The save's result is not used here, and exceptions are ignored. _current changes only
        // when the page calls present with the new value.
        co_await _save(std::move(text));
    } catch (...) {
    }
    // The widget may have been destroyed during the await, so nothing is touched unless the
    // guarded pointer is still set.
    if (!self)
        co_return;
    // The controls come back after the save. _editing stays as it was, so a custom range stays
    // open in the field.
    _busy = false;
    refresh();
}

void FakeIpBox::refreshIcon() {
    _icon->setPixmap(rowIcon(0xE774));
}

void FakeIpBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icon's colour was fixed when its pixmap was made, so palette and style changes redraw
    // it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon();
}
