/*
 * Turns HostStat entries into display rows, keeps them in a list model and paints each row through
 * a delegate. rowOf builds all texts of a row at once. setRows compares new rows with the held
 * ones, so a refreshed list signals only the rows that changed and removes or inserts only at the
 * tail. data() hands the texts out by role, and HostRowDelegate reads those roles to draw a
 * two-line row.
 */
#include "ui/stats/host_list_model.h"

#include <QFontMetrics>
#include <QPainter>

#include "state/stats_data.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/format.h"

HostListModel::Row HostListModel::rowOf(const HostStat& host, const AppStrings& strings,
                                        const QDateTime& now) {
    Row row;
    row.key = host.key;
    // The overflow entry shows a translated label as its title; key still holds the stored key for
    // HostKeyRole.
    row.title = host.key == DayStats::overflowKey ? strings.statsOverflow : host.key;
    QStringList parts;
    // A part is added only when it is present, so a host with only a time gets no separator and
    // one with neither gets an empty subtitle.
    if (!host.via.isEmpty())
        parts << StatsData::viaLabel(host.via, strings);
    const QString time = StatsData::formatTime(host.lastSeen, now);
    if (!time.isEmpty())
        parts << time;
    row.subtitle = parts.join(QStringLiteral("  ·  "));
    // Up and down are added with saturation so a very large pair cannot overflow.
    row.bytes = formatBytes(addSaturating(host.up, host.down));
    QStringList detail;
    // Visits appear only for a count above zero, in the singular text for exactly 1; the count
    // replaces {n}, so 3 gives the plural text with 3.
    if (host.count > 0)
        detail << QString(host.count == 1 ? strings.statsVisit : strings.statsVisits)
                      .replace(QStringLiteral("{n}"), QString::number(host.count));
    // The direction line is always present, download first.
    detail << QStringLiteral("↓ ") + formatBytes(host.down) + QStringLiteral("  ↑ ") + formatBytes(host.up);
    row.detail = detail.join(QStringLiteral("   "));
    return row;
}

void HostListModel::setRows(const QList<HostStat>& hosts, qsizetype shown, const AppStrings& strings,
                            const QDateTime& now) {
    // shown is clamped to 0..hosts.size(): a negative value gives no rows and a value past the end
    // gives all of them.
    const qsizetype count = std::clamp<qsizetype>(shown, 0, hosts.size());
    QList<Row> rows;
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        rows << rowOf(hosts[i], strings, now);

    const int before = int(_rows.size());
    const int after = int(rows.size());
    // The tail is removed first, so the comparison below covers only rows both lists have; 5 old
    // rows and 3 new ones remove rows 3 and 4, then compare 0 to 2.
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        _rows.resize(after);
        endRemoveRows();
    }
    // Rows that stay are changed in place.
    int first = -1, last = -1;
    // Row's defaulted == compares all five texts; only rows that differ are copied.
    for (int i = 0; i < std::min(before, after); ++i) {
        if (_rows[i] == rows[i])
            continue;
        _rows[i] = rows[i];
        if (first < 0)
            first = i;
        last = i;
    }
    // One dataChanged spans the first to the last changed row, which may include unchanged rows in
    // between.
    if (first >= 0)
        emit dataChanged(index(first), index(last));
    // 3 old rows and 8 new ones compare rows 0 to 2 and then insert rows 3 to 7.
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        for (int i = before; i < after; ++i)
            _rows << rows[i];
        endInsertRows();
    }
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty value.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case HostTitleRole:
        return row.title;
    case Qt::AccessibleTextRole:
        // Assistive tools get the title and the total together, separated by a comma.
        return row.title + QStringLiteral(", ") + row.bytes;
    case HostSubtitleRole:
        return row.subtitle;
    case HostBytesRole:
        return row.bytes;
    case HostDetailRole:
        return row.detail;
    case HostKeyRole:
        return row.key;
    default:
        return {};
    }
}

void HostRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const WinTheme& theme = currentTheme();
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, theme.subtleFillHover);
    // The content sits 16 pixels in from the sides and 8 from top and bottom; at a row height of
    // 56 that leaves 40, split into two lines of 20.
    const QRect area = option.rect.adjusted(16, 8, -16, -8);
    const QFont body = theme.font(theme.typography.body);
    const QFont caption = theme.font(theme.typography.caption);
    const int half = area.height() / 2;

    const QString bytes = index.data(HostBytesRole).toString();
    const QString detail = index.data(HostDetailRole).toString();
    // The right column is as wide as the wider of the two right texts, so both align to one edge;
    // these texts are never elided.
    const int rightWidth = std::max(QFontMetrics(body).horizontalAdvance(bytes),
                                    QFontMetrics(caption).horizontalAdvance(detail));
    const QRect right(area.right() - rightWidth + 1, area.top(), rightWidth, area.height());
    // The left column keeps a 16-pixel gap from the right one and never goes below zero width; its
    // title and subtitle are elided to fit.
    const QRect left(area.left(), area.top(), std::max(0, area.width() - rightWidth - 16), area.height());

    painter->setFont(body);
    painter->setPen(theme.textPrimary);
    const QRect titleRect(left.left(), left.top(), left.width(), half);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(body).elidedText(index.data(HostTitleRole).toString(), Qt::ElideRight,
                                                    titleRect.width()));
    painter->drawText(QRect(right.left(), right.top(), right.width(), half),
                      Qt::AlignRight | Qt::AlignVCenter, bytes);
    painter->setFont(caption);
    painter->setPen(theme.textSecondary);
    // The lower line takes what is left of the area, so an odd height gives it the extra pixel.
    const QRect subtitleRect(left.left(), left.top() + half, left.width(), area.height() - half);
    painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(caption).elidedText(index.data(HostSubtitleRole).toString(),
                                                       Qt::ElideRight, subtitleRect.width()));
    painter->drawText(QRect(right.left(), right.top() + half, right.width(), area.height() - half),
                      Qt::AlignRight | Qt::AlignVCenter, detail);
    // Restoring undoes the font and pen changes so the next row starts from the view's painter
    // state.
    painter->restore();
}

QSize HostRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Every row is the same height; the width is only a hint.
    return {200, kRowHeight};
}
