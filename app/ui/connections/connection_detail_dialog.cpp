/*
 * Builds a modal dialog that lays out one connection's fields as label and value rows in a
 * two-column grid, with a Close button and an accent default button that asks for the connection
 * to be closed. Each row is recorded in `_rows` so value() can find the shown text by its label;
 * the process, inbound, age and speed rows are added only when there is something to show. The
 * dialog never closes the connection itself: it emits closeConnectionRequested with the id taken
 * at construction and leaves the rest to the receiver.
 */
#include "ui/connections/connection_detail_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/app_strings.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/plain_text.h"

ConnectionDetailDialog::ConnectionDetailDialog(const ConnectionInfo& info, std::optional<ConnectionRate> rate,
                                               const QString& age, const AppStrings& s, QWidget* parent)
    : QDialog(parent)
    , _id(info.id)
    , _close(new QPushButton(s.close, this))
    , _closeConnection(new QPushButton(s.connCloseOne, this)) {
    setModal(true);
    setMaximumWidth(kMaxWidth);
    setMinimumWidth(420);
    setPlainWindowTitle(this, info.target);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);

    QLabel* title = plainLabel({}, this, TextRole::subtitle);
    // The title is elided to the maximum width less 60 pixels (500 px with kMaxWidth 560), while
    // the accessible name keeps the full target.
    title->setText(title->fontMetrics().elidedText(info.target, Qt::ElideRight, kMaxWidth - 60));
    title->setAccessibleName(info.target);
    layout->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, kLabelWidth);
    grid->setColumnStretch(1, 1);
    const auto addRow = [&](const QString& label, const QString& value) {
        // Each row goes after whatever the grid already holds, so the order of the addRow calls
        // below is the order on screen.
        const int row = grid->rowCount();
        QLabel* name = plainLabel(label, this);
        setSecondaryText(name);
        name->setFixedWidth(kLabelWidth);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // An empty value shows a dash, so value() returns the dash for such a row, not an empty
        // string.
        QLabel* shown = plainLabel(value.isEmpty() ? QStringLiteral("—") : value, this);
        shown->setWordWrap(true);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        shown->setAccessibleName(label);
        name->setBuddy(shown);
        grid->addWidget(name, row, 0);
        grid->addWidget(shown, row, 1);
        _rows.append({label, shown});
    };
    addRow(s.connTarget, info.target);
    addRow(s.connRule, info.rule);
    // chainText reverses the list before joining, so the chain reads in the opposite order from
    // the one the core lists.
    addRow(s.connChain, ConnectionsModel::chainText(info.chains, QStringLiteral("  →  ")));
    addRow(s.connNetwork, info.network.toUpper());
    if (!info.process.isEmpty())
        addRow(s.connProcess, info.process);
    if (!info.inbound.isEmpty())
        addRow(s.connInbound, info.inbound);
    addRow(s.connSource, info.source);
    addRow(s.connDestination, info.destination);
    if (!age.isEmpty())
        addRow(s.connAge, age);
    addRow(s.connData, ConnectionsModel::bytesText(info.download, info.upload, QStringLiteral("   ")));
    if (rate)
        addRow(s.connSpeed, ConnectionsModel::rateText(*rate, QStringLiteral("   ")));
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // With autoDefault off on Close, Enter reaches the close-connection button made default below.
    _close->setAutoDefault(false);
    buttons->addWidget(_close);
    setWidgetRole(_closeConnection, WidgetRole::accentButton);
    _closeConnection->setDefault(true);
    buttons->addWidget(_closeConnection);
    layout->addLayout(buttons);

    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_closeConnection, &QPushButton::clicked, this, [this] { emit closeConnectionRequested(_id); });
}

// The first row whose label matches wins; an empty string comes back when no row has that label.
QString ConnectionDetailDialog::value(const QString& label) const {
    for (const auto& [name, shown] : _rows)
        if (name == label)
            return shown->text();
    return {};
}
