/*
 * Shows a log file in a dialog that reads the file only while the dialog is visible. Showing the
 * dialog creates a LogTail and a timer polls it; hiding the dialog, hiding the parent window or
 * destroying the dialog drops the tail again. LogLinesModel holds the serial numbers of the tail's
 * lines that pass a LogFilter, built from the source buttons, the level box and the search text.
 * Each poll's change reaches the model as row removals and insertions. The count label, the empty
 * hint and the Copy button follow the model's reset, insert and remove signals.
 */
#include "ui/account/log_view.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "state/app_strings.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/settings_row.h"

namespace {

constexpr int kSearchIconSize = 16;
constexpr int kSearchWidth = 280;
constexpr char32_t kEmptyIcon = 0xF0E3; // the diagnostics row's icon

// The level drop-down's entries, in order.
constexpr LogLevel kLevels[] = {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error};

} // namespace

// The lines of the reader that the filter lets through, by their serial numbers: new lines are
// appended and lines leaving the reader's front removed, so the view keeps its selection and
// scroll position while the log grows.
class LogLinesModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A new tail or filter rebuilds the rows from scratch with a model reset, which drops the
    // view's selection.
    void setTail(const LogTail* tail) {
        _tail = tail;
        rebuild();
    }
    void setFilter(LogFilter filter) {
        _filter = std::move(filter);
        rebuild();
    }
    const LogFilter& filter() const { return _filter; }

    void rebuild() {
        beginResetModel();
        _serials.clear();
        // The serial of line i is firstSerial + i, so the list is built in ascending order, which
        // the binary search in update relies on.
        if (_tail)
            for (qsizetype i = 0; i < _tail->lines().size(); ++i)
                if (_filter.accepts(_tail->lines().at(i)))
                    _serials.append(_tail->firstSerial() + i);
        endResetModel();
    }

    void update(const LogTail::Change& change) {
        // A reset change, or a missing tail, falls back to a full rebuild.
        if (!_tail || change.reset) {
            rebuild();
            return;
        }
        const qint64 first = _tail->firstSerial();
        // Lines that left the tail's front have serials below firstSerial, and because the list is
        // sorted, lower_bound counts them. Example: rows {3, 5, 9} with firstSerial now 6 give
        // gone = 2, so rows 0 and 1 are removed.
        const qsizetype gone =
            std::lower_bound(_serials.cbegin(), _serials.cend(), first) - _serials.cbegin();
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone - 1));
            _serials.remove(0, gone);
            endRemoveRows();
        }
        QList<qint64> fresh;
        const qsizetype size = _tail->lines().size();
        // The added lines are the tail's last change.added lines. Only they are tested against the
        // filter, and they are appended after the existing rows.
        for (qsizetype i = size - change.added; i < size; ++i)
            if (_filter.accepts(_tail->lines().at(i)))
                fresh.append(first + i);
        if (!fresh.isEmpty()) {
            const int row = int(_serials.size());
            beginInsertRows({}, row, row + int(fresh.size()) - 1);
            _serials += fresh;
            endInsertRows();
        }
    }

    const LogLine& lineAt(int row) const {
        return _tail->lines().at(qsizetype(_serials.at(row) - _tail->firstSerial()));
    }

    qsizetype sourceTotal() const {
        if (!_tail)
            return 0;
        // Counts only the lines of the selected source, whose note flag matches the notes filter,
        // and ignores level and search. The count therefore reads as shown out of the total for
        // that source.
        return std::count_if(_tail->lines().cbegin(), _tail->lines().cend(),
                             [this](const LogLine& line) { return line.note == _filter.notes; });
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(_serials.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // A missing tail or a row beyond the list gives an empty value.
        if (!index.isValid() || !_tail || index.row() >= _serials.size())
            return {};
        const LogLine& line = lineAt(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return line.text;
        case Qt::ForegroundRole:
            switch (line.level) {
            case LogLevel::error:
                return errorTextColor();
            case LogLevel::warning:
                return delayColor(400); // the theme's readable orange
            case LogLevel::debug:
                return currentTheme().textSecondary;
            case LogLevel::info:
                // Info lines return no colour, so the view's default text colour applies.
                break;
            }
            return {};
        default:
            return {};
        }
    }

private:
    const LogTail* _tail = nullptr;
    LogFilter _filter;
    QList<qint64> _serials; // ascending
};

LogView::LogView(QString logPath, const AppStrings& strings, QWidget* parent)
    : QDialog(parent)
    , _path(std::move(logPath))
    , _strings(&strings) {
    setObjectName(QStringLiteral("logView"));
    // Polling is set up here but starts only in _start, when the dialog is shown.
    _timer.setInterval(kPollInterval);
    connect(&_timer, &QTimer::timeout, this, [this] { _poll(); });
    _build();
    present(strings);
    activateButtonsOnEnter(this);
    // The parent's top-level window is watched so the dialog can close when that window hides.
    // With no parent, nothing is watched.
    if (parent) {
        _watchedWindow = parent->window();
        _watchedWindow->installEventFilter(this);
    }
}

LogView::~LogView() {
    // Stopping detaches the model before the tail is destroyed, so the model is never left with a
    // pointer to a freed tail.
    _stop();
}

void LogView::_build() {
    setMinimumSize(560, 380);
    resize(880, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    _title = plainLabel({}, this, TextRole::subtitle);
    layout->addWidget(_title);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(8);
    _sourceGroup = new QButtonGroup(this);
    // The group is exclusive, so only one source button is checked at a time; core starts checked.
    _sourceGroup->setExclusive(true);
    const auto sourceButton = [&](const char* name) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setAutoDefault(false);
        _sourceGroup->addButton(button);
        filters->addWidget(button);
        return button;
    };
    _coreButton = sourceButton("logsCore");
    _clientButton = sourceButton("logsClient");
    _coreButton->setChecked(true);
    filters->addSpacing(8);
    _levelBox = new QComboBox(this);
    _levelBox->setObjectName(QStringLiteral("logsLevel"));
    // There is one empty item per level. present fills in their texts in the same order as
    // kLevels.
    for (int i = 0; i < int(std::size(kLevels)); ++i)
        _levelBox->addItem(QString());
    _levelBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(_levelBox);
    filters->addStretch();
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("logsSearch"));
    _search->setClearButtonEnabled(true);
    // The search field takes between 140 and 280 pixels.
    _search->setMinimumWidth(kSearchWidth / 2);
    _search->setMaximumWidth(kSearchWidth);
    filters->addWidget(_search, 1);
    layout->addLayout(filters);

    _clientNote = plainLabel({}, this, TextRole::caption);
    _clientNote->setObjectName(QStringLiteral("logsClientNote"));
    _clientNote->setWordWrap(true);
    setSecondaryText(_clientNote);
    _clientNote->hide();
    layout->addWidget(_clientNote);

    QFrame* card = makeCard(this);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    // The stack switches between the empty hint and the list, and _refreshCount picks which one is
    // shown.
    _body = new QStackedWidget(card);
    _empty = new EmptyHint({}, {}, _body);
    _body->addWidget(_empty);
    _model = new LogLinesModel(this);
    _list = new QListView(_body);
    _list->setObjectName(QStringLiteral("logsList"));
    _list->setModel(_model);
    // Uniform sizes spare the view from measuring every row.
    _list->setUniformItemSizes(true);
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setTextElideMode(Qt::ElideRight);
    _list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* copySelection = new QAction(_list);
    copySelection->setShortcut(QKeySequence::Copy);
    // The copy shortcut works only while the list has the focus, and it copies the selection; the
    // Copy button copies every shown line.
    copySelection->setShortcutContext(Qt::WidgetShortcut);
    connect(copySelection, &QAction::triggered, this, [this] { copyLines(true); });
    _list->addAction(copySelection);
    _body->addWidget(_list);
    cardLayout->addWidget(_body);
    layout->addWidget(card, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    _count = plainLabel({}, this, TextRole::caption);
    _count->setObjectName(QStringLiteral("logsCount"));
    setSecondaryText(_count);
    bottom->addWidget(_count, 1);
    _copy = new QPushButton(this);
    _copy->setObjectName(QStringLiteral("logsCopy"));
    _copy->setAutoDefault(false);
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("logsClose"));
    _close->setAutoDefault(false);
    setWidgetRole(_close, WidgetRole::accentButton);
    bottom->addWidget(_copy);
    bottom->addWidget(_close);
    layout->addLayout(bottom);

    // Reading order: the filters, the lines, then the buttons.
    setTabOrder(_coreButton, _clientButton);
    setTabOrder(_clientButton, _levelBox);
    setTabOrder(_levelBox, _search);
    setTabOrder(_search, _list);
    setTabOrder(_list, _copy);
    setTabOrder(_copy, _close);

    // buttonToggled fires both for the button turned off and for the one turned on. Filtering only
    // on the latter applies a source switch once.
    connect(_sourceGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (on)
            _applyFilter();
    });
    connect(_levelBox, &QComboBox::currentIndexChanged, this, [this] { _applyFilter(); });
    connect(_search, &QLineEdit::textChanged, this, [this] { _applyFilter(); });
    connect(_copy, &QPushButton::clicked, this, [this] { copyLines(false); });
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    // Every row change in the model refreshes the count, the empty hint and the Copy button.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { _refreshCount(); });
    connect(_model, &QAbstractItemModel::rowsInserted, this, [this] { _refreshCount(); });
    connect(_model, &QAbstractItemModel::rowsRemoved, this, [this] { _refreshCount(); });
    _refreshIcons();
}

void LogView::present(const AppStrings& s) {
    _strings = &s;
    setWindowTitle(s.logsTitle);
    setAccessibleName(s.logsTitle);
    _title->setText(s.logsTitle);
    _coreButton->setText(s.logsCore);
    _coreButton->setAccessibleName(s.logsSource + QStringLiteral(": ") + s.logsCore);
    _clientButton->setText(s.logsClient);
    _clientButton->setAccessibleName(s.logsSource + QStringLiteral(": ") + s.logsClient);
    _levelBox->setAccessibleName(s.logsLevel);
    // The order matches kLevels: the first entry, with the all text, maps to LogLevel::debug.
    const QString levels[] = {s.logsLevelAll, s.logsLevelInfo, s.logsLevelWarning, s.logsLevelError};
    for (int i = 0; i < int(std::size(levels)); ++i)
        _levelBox->setItemText(i, levels[i]);
    _search->setPlaceholderText(s.logsSearch);
    _search->setAccessibleName(s.logsSearch);
    _clientNote->setText(s.logsClientNote);
    _list->setAccessibleName(s.logsList);
    _copy->setText(s.logsCopy);
    _copy->setAccessibleName(s.logsCopy);
    _close->setText(s.close);
    _close->setAccessibleName(s.close);
    // The count text comes from the strings, so it is redone with them.
    _refreshCount();
}

QStringList LogView::shownLines() const {
    QStringList lines;
    for (int row = 0; row < _model->rowCount(); ++row)
        lines.append(_model->lineAt(row).text);
    return lines;
}

qsizetype LogView::sourceTotal() const {
    return _model->sourceTotal();
}

void LogView::copyLines(bool selectionOnly) {
    QStringList lines;
    if (selectionOnly) {
        QModelIndexList rows = _list->selectionModel()->selectedRows();
        // Selected rows come back in the order they were selected; sorting by row puts the copied
        // lines back in log order.
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& index : rows)
            lines.append(_model->lineAt(index.row()).text);
    } else {
        lines = shownLines();
    }
    // With nothing selected or shown, nothing reaches the clipboard and no info bar appears.
    if (lines.isEmpty())
        return;
    // Lines are joined with newlines and end with one more, so three lines copy as "a\nb\nc\n".
    // The info message gets the line count as {n}.
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    showInfo(this,
             AppStrings::fill(_strings->logsCopied, {{QStringLiteral("n"), QString::number(lines.size())}}));
}

void LogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reading starts each time the dialog is shown and stops each time it is hidden.
    _start();
}

void LogView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    _stop();
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
    // The window it was opened over went to the tray (or closed): nothing is read while hidden.
    if (watched == _watchedWindow && event->type() == QEvent::Hide && isVisible())
        reject();
    // reject hides the dialog, and hideEvent then stops the polling.
    return QDialog::eventFilter(watched, event);
}

void LogView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // _search is tested so that a palette or style change arriving before the widgets exist does
    // nothing.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && _search) {
        _refreshIcons();
        _list->viewport()->update(); // the level colours follow the theme
    }
}

void LogView::_start() {
    // Showing the dialog again while it is already reading keeps the current tail and rows.
    if (_tail)
        return;
    _tail = std::make_unique<LogTail>(_path);
    // One poll before attaching loads the existing lines, so the model builds its first rows from
    // them and the view opens at the end.
    _tail->poll();
    _model->setTail(_tail.get());
    _list->scrollToBottom();
    _timer.start();
}

void LogView::_stop() {
    // The timer stops first, so no poll can run on a tail that is being released.
    _timer.stop();
    if (_model)
        _model->setTail(nullptr);
    _tail.reset();
}

void LogView::_poll() {
    if (!_tail)
        return;
    const LogTail::Change change = _tail->poll();
    if (!change.any())
        return;
    // Following the end unless the user scrolled up to read.
    QScrollBar* bar = _list->verticalScrollBar();
    // The position is taken before the update, because appended rows raise the maximum and would
    // make any earlier position look scrolled up.
    const bool atEnd = bar->value() >= bar->maximum();
    _model->update(change);
    // A reset rebuilt every row, so the view jumps to the end in that case too.
    if (atEnd || change.reset)
        _list->scrollToBottom();
    _refreshCount(); // the other source's total may have changed alone
}

void LogView::_applyFilter() {
    LogFilter filter;
    filter.notes = _clientButton->isChecked();
    // The index is clamped, so -1, meaning no current item, reads as the first level.
    filter.minLevel = kLevels[std::clamp(_levelBox->currentIndex(), 0, 3)];
    filter.text = _search->text();
    _clientNote->setVisible(filter.notes);
    _model->setFilter(filter);
    // A filter change rebuilds the rows, so the view goes back to the newest lines.
    _list->scrollToBottom();
}

void LogView::_refreshCount() {
    const qsizetype total = _model->sourceTotal();
    const int shown = _model->rowCount();
    _count->setText(
        AppStrings::fill(_strings->logsCount, {{QStringLiteral("shown"), QString::number(shown)},
                                               {QStringLiteral("total"), QString::number(total)}}));
    // When the source has lines, the hint blames the filter; when it has none, it says the log is
    // empty. For example, a total of 50 with 0 shown gives the no-match text.
    _empty->setText(total == 0 ? _strings->logsEmpty : _strings->logsNoMatch);
    _body->setCurrentWidget(shown == 0 ? static_cast<QWidget*>(_empty) : _list);
    _copy->setEnabled(shown > 0);
}

void LogView::_refreshIcons() {
    const WinTheme& theme = currentTheme();
    const QIcon search = fluentIcon(QStringLiteral("search"), theme.textSecondary, kSearchIconSize);
    // The search action is added only once. Later theme changes just replace its icon, so actions
    // do not pile up in the field.
    if (_searchIcon)
        _searchIcon->setIcon(search);
    else
        _searchIcon = _search->addAction(search, QLineEdit::LeadingPosition);
    _empty->setIcon(
        fluentIcon(fluentIconForCodePoint(kEmptyIcon), theme.textSecondary, EmptyHint::kIconSize));
}
