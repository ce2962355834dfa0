/*
 * Converts a day's statistics to the compact JSON day file and back, and supplies the saturating
 * arithmetic and table merge used on those figures. Writing builds the text by hand, so members
 * and host rows come out in a fixed order. Reading parses with a callback that records the order
 * of host keys, then rebuilds each HostMap in that order. Numbers read from a file are held at the
 * ends of the 64-bit range rather than wrapping.
 */
#include "stats/day_stats.h"

#include "core/core_names.h"
#include "platform/json_reader.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// A JSON number as an integer (fractions cut off, held at the ends of the range); anything else 0.
qint64 integerOf(const json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<json::number_unsigned_t>();
        // An unsigned value above the signed range, such as 2^63, becomes int64Max.
        return v > static_cast<json::number_unsigned_t>(int64Max) ? int64Max : static_cast<qint64>(v);
    }
    if (value.is_number_integer())
        return value.get<json::number_integer_t>();
    if (value.is_number_float()) {
        // The bounds ±9.2e18 sit just inside ±2^63 (about 9.223e18), so the cast never overflows:
        // 1e19 gives int64Max and -3.7 gives -3.
        const double v = std::trunc(value.get<double>());
        if (!(v > -9.2e18)) // also NaN, which JSON cannot carry but a parser extension might
            return v != v ? 0 : int64Min;
        return v < 9.2e18 ? static_cast<qint64>(v) : int64Max;
    }
    return 0;
}

QString qtext(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A JSON string literal for the text.
void appendString(QByteArray& out, const QString& text) {
    // With the replace handler, text that is not valid UTF-8 is substituted instead of making dump
    // throw; ensure_ascii off keeps non-ASCII characters as UTF-8.
    out += QByteArray::fromStdString(
        json(text.toStdString()).dump(-1, ' ', false, json::error_handler_t::replace));
}

void appendTable(QByteArray& out, const HostMap& table) {
    out += '{';
    bool first = true;
    // Rows come in insertion order, so the file keeps the table's host order.
    for (const HostStat& row : table.rows()) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, row.key);
        out += ':';
        out += row.toJson();
    }
    out += '}';
}

// A day file parsed with a nesting limit. The JSON library's objects sort their keys, so the order
// in which the host tables list their hosts is recorded while parsing.
struct DayDocument {
    json value;
    std::vector<std::string> hostOrder;
    std::vector<std::string> appOrder;
};

std::optional<DayDocument> parseDayDocument(const QByteArray& text) {
    DayDocument doc;
    std::string member; // the root member being read
    // Depth-1 keys name root members; depth-2 keys under "hosts" or "apps" are row keys, recorded
    // in text order, duplicates included. Returning true keeps every value.
    const json::parser_callback_t recordOrder = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key) {
            if (depth == 1)
                member = parsed.get<std::string>();
            else if (depth == 2 && member == "hosts")
                doc.hostOrder.push_back(parsed.get<std::string>());
            else if (depth == 2 && member == "apps")
                doc.appOrder.push_back(parsed.get<std::string>());
        }
        return true;
    };
    auto value = JsonReader::parse<json>(QByteArrayView(text), recordOrder);
    if (!value)
        return std::nullopt;
    doc.value = std::move(*value);
    return doc;
}

HostMap tableFrom(const json& object, const std::vector<std::string>& order) {
    HostMap table;
    if (!object.is_object())
        return table;
    // Walks the recorded order rather than the object's sorted keys: keys "b","a","b" give rows b,
    // a.
    for (const std::string& name : order) {
        const QString key = qtext(name);
        if (table.find(key))
            continue; // a key given twice: the parser kept its last value, in its first place
        const auto it = object.find(name);
        if (it == object.end())
            continue;
        // Members that are not valid rows are dropped.
        if (auto row = HostStat::fromJson(key, *it))
            table.insert(std::move(*row));
    }
    return table;
}

} // namespace

ExitKind exitKindOf(const QString& name) {
    const QString upper = name.toUpper();
    if (upper.isEmpty() || upper == CoreNames::direct || upper == CoreNames::pass ||
        upper == QLatin1String("COMPATIBLE"))
        return ExitKind::direct;
    if (upper == CoreNames::reject || upper == CoreNames::rejectDrop)
        return ExitKind::reject;
    return ExitKind::proxy;
}

qint64 addSaturating(qint64 a, qint64 b) {
    // The checks run before adding, so the sum itself never overflows: int64Max-1 plus 5 gives
    // int64Max.
    if (b > 0 && a > int64Max - b)
        return int64Max;
    if (b < 0 && a < int64Min - b)
        return int64Min;
    return a + b;
}

// --- HostStat --------------------------------------------------------------------------------------

void HostStat::add(const HostStat& other) {
    count = addSaturating(count, other.count);
    up = addSaturating(up, other.up);
    down = addSaturating(down, other.down);
    proxied = addSaturating(proxied, other.proxied);
    // Equal times let the row added later win, so in mergeHostMap a tie goes to the later day.
    if (other.lastSeen >= lastSeen) {
        lastSeen = other.lastSeen;
        via = other.via;
    }
}

QByteArray HostStat::toJson() const {
    QByteArray out;
    out.reserve(64 + via.size() * 3);
    out += '[';
    out += QByteArray::number(count);
    out += ',';
    out += QByteArray::number(up);
    out += ',';
    out += QByteArray::number(down);
    out += ',';
    out += QByteArray::number(lastSeen);
    out += ',';
    appendString(out, via);
    out += ',';
    out += QByteArray::number(proxied);
    out += ']';
    return out;
}

std::optional<HostStat> HostStat::fromJson(const QString& key, const json& value) {
    // A 4-element array is enough; via then stays empty and proxied 0, and a non-numeric sixth
    // element also leaves proxied 0.
    if (!value.is_array() || value.size() < 4)
        return std::nullopt;
    HostStat row;
    row.key = key;
    row.count = integerOf(value[0]);
    row.up = integerOf(value[1]);
    row.down = integerOf(value[2]);
    row.lastSeen = integerOf(value[3]);
    if (value.size() > 4)
        row.via = JsonReader::textOf(value[4]);
    if (value.size() > 5 && value[5].is_number())
        row.proxied = integerOf(value[5]);
    return row;
}

// --- HostMap ---------------------------------------------------------------------------------------

const HostStat* HostMap::find(const QString& key) const {
    const auto it = _index.constFind(key);
    // The index maps a key to its position in _rows. insert only appends or replaces in place, so
    // stored positions stay valid.
    return it == _index.constEnd() ? nullptr : &_rows.at(it.value());
}

HostStat* HostMap::find(const QString& key) {
    const auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_rows[it.value()];
}

HostStat& HostMap::insert(HostStat row) {
    if (HostStat* existing = find(row.key)) {
        *existing = std::move(row);
        return *existing;
    }
    _index.insert(row.key, _rows.size());
    _rows.append(std::move(row));
    return _rows.last();
}

// --- DayStats --------------------------------------------------------------------------------------

const QString DayStats::overflowKey = QStringLiteral("…");

// up+down minus the proxied part. For example, up 100, down 50, pUp 30 and pDown 20 give 100.
qint64 DayStats::directTotal() const {
    // pUp and pDown are never below 0, so their sum can be negated.
    return addSaturating(addSaturating(up, down), -addSaturating(pUp, pDown));
}

HostStat& DayStats::host(const QString& key) {
    // An empty key and the overflow key reach the same row.
    const QString& name = key.isEmpty() ? overflowKey : key;
    // Known hosts are found before the size check, so a full table still updates their rows.
    if (HostStat* row = hosts.find(name))
        return *row;
    // Once 5000 rows exist, each new host goes to the overflow row, which is then created as row
    // 5001 if absent.
    if (hosts.size() >= maxHosts) {
        if (HostStat* overflow = hosts.find(overflowKey))
            return *overflow;
        return hosts.insert(HostStat{.key = overflowKey});
    }
    return hosts.insert(HostStat{.key = name});
}

QByteArray DayStats::toJson() const {
    QByteArray out;
    out.reserve(1024 + hosts.size() * 96);
    // Members are written as v, date, up, down, pUp, pDown, hours, hosts and then apps, which is
    // left out when empty.
    out += "{\"v\":1,\"date\":";
    appendString(out, date);
    for (const auto& [name, value] : {std::pair{"up", up}, {"down", down}, {"pUp", pUp}, {"pDown", pDown}}) {
        out += ",\"";
        out += name;
        out += "\":";
        out += QByteArray::number(value);
    }
    out += ",\"hours\":[";
    for (size_t h = 0; h < hours.size(); ++h) {
        if (h > 0)
            out += ',';
        out += '[';
        out += QByteArray::number(hours[h][0]);
        out += ',';
        out += QByteArray::number(hours[h][1]);
        out += ']';
    }
    out += "],\"hosts\":";
    appendTable(out, hosts);
    if (!apps.isEmpty()) {
        out += ",\"apps\":";
        appendTable(out, apps);
    }
    out += '}';
    return out;
}

std::optional<DayStats> DayStats::fromJson(const QByteArray& text) {
    const auto doc = parseDayDocument(text);
    if (!doc || !doc->value.is_object())
        return std::nullopt;
    const json& object = doc->value;
    const auto date = object.find("date");
    if (date == object.end() || !date->is_string())
        return std::nullopt;

    // The date inside the file is used as is here; callers that know the file name may override
    // it.
    DayStats day(qtext(date->get_ref<const std::string&>()));
    const auto number = [&object](const char* name) {
        const auto it = object.find(name);
        return it == object.end() ? 0 : integerOf(*it);
    };
    day.up = number("up");
    day.down = number("down");
    // Within 0 … up (0 when up itself is below 0).
    day.pUp = std::max<qint64>(0, std::min(number("pUp"), day.up));
    day.pDown = std::max<qint64>(0, std::min(number("pDown"), day.down));

    if (const auto hours = object.find("hours"); hours != object.end() && hours->is_array()) {
        // Entries beyond 24 are ignored; missing or malformed hours stay 0.
        for (size_t h = 0; h < day.hours.size() && h < hours->size(); ++h) {
            const json& pair = (*hours)[h];
            if (pair.is_array() && pair.size() >= 2)
                day.hours[h] = {integerOf(pair[0]), integerOf(pair[1])};
        }
    }
    if (const auto hosts = object.find("hosts"); hosts != object.end())
        day.hosts = tableFrom(*hosts, doc->hostOrder);
    if (const auto apps = object.find("apps"); apps != object.end())
        day.apps = tableFrom(*apps, doc->appOrder);
    return day;
}

// --- Helpers ---------------------------------------------------------------------------------------

QString dateKey(const QDate& date) {
    // Zero padding makes keys sort as text in date order: year 7, month 3, day 5 give 0007-03-05.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString dateKey(const QDateTime& time) {
    // Converted to local time first, so the key names the local calendar day.
    return dateKey(time.toLocalTime().date());
}

HostMap mergeHostMap(const DayList& days, bool apps) {
    HostMap merged;
    for (const auto& day : days) {
        if (!day)
            continue;
        for (const HostStat& row : (apps ? day->apps : day->hosts).rows()) {
            // A host's first appearance fixes its position; later days add into that row.
            HostStat* target = merged.find(row.key);
            if (!target)
                target = &merged.insert(HostStat{.key = row.key});
            target->add(row);
        }
    }
    return merged;
}
