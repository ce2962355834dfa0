#pragma once

#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Reads JSON that comes from outside the process: files in the data directory, panel and core
// replies, records of the secure store. Nesting is bounded: a document whose arrays and objects
// nest deeper than `maxDepth` is refused as unreadable while it is read, so no value deeper than
// that is ever built, copied, compared or dumped (those helpers recurse, and a few kilobytes of
// brackets would otherwise exhaust the stack).
namespace JsonReader {

inline constexpr int maxDepth = 128;

// The whole text as one JSON value (`Json` is nlohmann::json or nlohmann::ordered_json). None when
// the text is not JSON or nests deeper than `maxDepth`. `filter` is nlohmann's parser callback:
// returning false drops the value it was called for, as in Json::parse.
template <typename Json>
std::optional<Json> parse(QByteArrayView text, const typename Json::parser_callback_t& filter = nullptr);

// The text as a JSON object; none for anything else, as for parse.
std::optional<nlohmann::ordered_json> parseObject(QByteArrayView text);

// What can be read of a JSON object whose text may break off or be damaged part-way.
struct ObjectPrefix {
    nlohmann::ordered_json members; // an object: every member whose value was read completely
    bool whole = false;             // the text was one complete, valid object
};

// The members of the object that were complete before the text broke off or went wrong. A member
// whose value was cut off is left out (a number the text ends in counts as cut off: "80" may be the
// start of "8000"); when its key repeats an earlier complete member, that earlier value stays (a key
// given twice otherwise takes the later value, as in parse). None when the text does not start an
// object, or nests deeper than `maxDepth` anywhere before it ends.
std::optional<ObjectPrefix> parseObjectPrefix(QByteArrayView text);

// A value read from outside as text: strings as they are, null as "", anything else in its compact
// JSON form.
template <typename Json> QString textOf(const Json& value) {
    const auto qtext = [](const std::string& utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    };
    if (value.is_string())
        return qtext(value.template get_ref<const std::string&>());
    if (value.is_null())
        return QString();
    return qtext(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace JsonReader
