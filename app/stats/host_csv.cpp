#include "stats/host_csv.h"

#include <QDateTime>

#include "platform/atomic_file.h"

namespace HostCsv {

namespace {

// Lines end with CR LF, as the CSV format has it and as spreadsheets on Windows expect.
constexpr QStringView kLineEnd = u"\r\n";

QString lastSeenText(qint64 seconds, const QTimeZone& zone) {
    if (seconds < 1)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds, zone).toString(Qt::ISODate);
}

} // namespace

const QStringList& columns() {
    static const QStringList names{QStringLiteral("host"),     QStringLiteral("visits"),
                                   QStringLiteral("download"), QStringLiteral("upload"),
                                   QStringLiteral("proxied"),  QStringLiteral("last seen"),
                                   QStringLiteral("route")};
    return names;
}

QString textField(const QString& value) {
    QString field = value;
    // What spreadsheets start a formula (or a DDE call) with; a tab or carriage return in front can
    // hide such a start from a reader that trims.
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            field.prepend(u'\'');
    }
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

QByteArray encode(const QList<HostStat>& rows, const QString& overflowLabel, const QTimeZone& zone) {
    QString text;
    text.reserve((rows.size() + 1) * 64);
    text += QChar(0xFEFF);
    text += columns().join(u',');
    text += kLineEnd;
    for (const HostStat& row : rows) {
        const QString host =
            row.key == DayStats::overflowKey && !overflowLabel.isEmpty() ? overflowLabel : row.key;
        const QStringList fields{
            textField(host),         QString::number(row.count),   QString::number(row.down),
            QString::number(row.up), QString::number(row.proxied), lastSeenText(row.lastSeen, zone),
            textField(row.via)};
        text += fields.join(u',');
        text += kLineEnd;
    }
    return text.toUtf8();
}

bool write(const QString& path, const QList<HostStat>& rows, const QString& overflowLabel, QString* error) {
    return writeFileAtomically(path, encode(rows, overflowLabel), error);
}

} // namespace HostCsv
