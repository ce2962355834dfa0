#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QStyledItemDelegate>

#include "state/app_strings.h"
#include "stats/day_stats.h"

// What a row of the visited-sites list tells its delegate.
enum HostRowRole {
    HostTitleRole = Qt::DisplayRole,     // the host, or the overflow row's label
    HostSubtitleRole = Qt::UserRole + 1, // exit and last-seen time, joined by " · "
    HostBytesRole,                       // up + down, formatted
    HostDetailRole,                      // visits and the two directions
    HostKeyRole,                         // the host key as stored
};

// The shown rows of the visited-sites list. A new list updates the rows in place (rows are
// inserted or removed only at the end), so the view keeps its scroll position.
class HostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The first `shown` hosts of `hosts`; texts in `strings`; times relative to `now`.
    void setRows(const QList<HostStat>& hosts, qsizetype shown, const AppStrings& strings,
                 const QDateTime& now);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    struct Row {
        QString key;
        QString title;
        QString subtitle;
        QString bytes;
        QString detail;
        bool operator==(const Row&) const = default;
    };
    static Row rowOf(const HostStat& host, const AppStrings& strings, const QDateTime& now);

private:
    QList<Row> _rows;
};

// Paints a site row: title and subtitle on the left, one line each with ellipsis; the bytes and
// the detail line right-aligned.
class HostRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kRowHeight = 56;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
