#include "core/controller_json.h"

#include <algorithm>
#include <limits>

#include "core/local_http.h"

namespace ControllerJson {

using simdjson::ondemand::json_type;

namespace {

// Arrays and objects nested in `value`, itself included.
int depthOf(const nlohmann::json& value) {
    if (!value.is_structured())
        return 0;
    int deepest = 0;
    for (const auto& child : value)
        deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

} // namespace

void unreadable() {
    throw ControllerException(QStringLiteral("controller reply is not readable JSON"));
}

bool Value::isNull() {
    if (_read || type() != json_type::null)
        return false;
    skip();
    return true;
}

std::string_view Value::text() {
    switch (type()) {
    case json_type::string:
        _read = true;
        return take(_value.get_string());
    case json_type::null:
        skip();
        return {};
    default:
        return compactText();
    }
}

std::optional<double> Value::number() {
    if (type() != json_type::number) {
        skip();
        return std::nullopt;
    }
    _read = true;
    return take(_value.get_double());
}

qint64 Value::count() {
    if (type() != json_type::number) {
        skip();
        return 0;
    }
    _read = true;
    int64_t whole = 0;
    if (_value.get_int64().get(whole) == simdjson::SUCCESS)
        return whole;
    // A fraction, or a whole number past qint64 (read as a double; one too large for a double is
    // no JSON number this reader takes, as for a full parse).
    const double value = take(_value.get_double());
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

void Value::check() {
    switch (type()) {
    case json_type::object:
        members([](std::string_view, Value&) {});
        break;
    case json_type::array:
        elements([](Value&) {});
        break;
    case json_type::string:
        // The parser has checked UTF-8 and control characters of the whole body already; only
        // escapes are left to check, and only a string that has one is unescaped for that.
        if (const std::string_view token = _value.raw_json_token(); !hasBackslash(token.data(), token.size()))
            take(_value.get_raw_json_string());
        else
            take(_value.get_string());
        break;
    case json_type::number:
        take(_value.get_double());
        break;
    case json_type::boolean:
        take(_value.get_bool());
        break;
    case json_type::null:
        if (!take(_value.is_null()))
            unreadable();
        break;
    }
    _read = true;
}

// A value that is not a string, as text: rare in the core's replies, so it goes through the same
// compact form as every other reader (JsonReader::textOf), from the value's own bytes.
std::string_view Value::compactText() {
    std::string_view raw;
    switch (type()) {
    case json_type::object: {
        enter();
        simdjson::ondemand::object object = take(_value.get_object());
        raw = take(object.raw_json());
        break;
    }
    case json_type::array: {
        enter();
        simdjson::ondemand::array array = take(_value.get_array());
        raw = take(array.raw_json());
        break;
    }
    default:
        raw = _value.raw_json_token();
        skip(); // checks the scalar as the parser reads it
        break;
    }
    _read = true;
    // The bytes the on-demand parser skipped over are checked in full here, their nesting counted
    // from where the value sits.
    const auto parsed = JsonReader::parse<nlohmann::json>(QByteArrayView(raw.data(), qsizetype(raw.size())));
    if (!parsed || _depth + depthOf(*parsed) > JsonReader::maxDepth)
        unreadable();
    return _texts->emplace_back(JsonReader::textOf(*parsed).toStdString());
}

namespace {

// The parser's buffers grow to the body read and would otherwise be allocated (and their pages
// touched) again for every reply polled each second. They are kept between bodies up to a few MB
// (several thousand connections), and given back once they have grown far past what the replies
// now need.
struct ThreadParser {
    simdjson::ondemand::parser parser;
    bool inUse = false;
};
thread_local ThreadParser threadParser;
constexpr std::size_t parserKeptAnyway = 256 * 1024;
constexpr std::size_t parserKeptAtMost = 4 * 1024 * 1024;

} // namespace

Document::Document(const QByteArray& body)
    : _padded(body.constData(), static_cast<size_t>(body.size())) {
    if (threadParser.inUse) {
        _parser = &_own.emplace();
    } else {
        threadParser.inUse = true;
        if (threadParser.parser.capacity() > std::max(parserKeptAnyway, 4 * _padded.size()))
            threadParser.parser = simdjson::ondemand::parser();
        _parser = &threadParser.parser;
    }
    if (_parser->iterate(_padded).get(_document) != simdjson::SUCCESS) {
        // No destructor runs for a constructor that throws.
        if (_parser == &threadParser.parser)
            threadParser.inUse = false;
        unreadable();
    }
}

Document::~Document() {
    if (_parser != &threadParser.parser)
        return;
    threadParser.inUse = false;
    if (threadParser.parser.capacity() > parserKeptAtMost) {
        _document = simdjson::ondemand::document(); // lets go of the parser first
        threadParser.parser = simdjson::ondemand::parser();
    }
}

std::optional<Value> Document::root() {
    switch (take(_document.type())) {
    case json_type::object:
    case json_type::array:
        return Value(take(_document.get_value()), 0, _texts);
    case json_type::string:
        take(_document.get_string());
        break;
    case json_type::number:
        take(_document.get_double());
        break;
    case json_type::boolean:
        take(_document.get_bool());
        break;
    case json_type::null:
        if (!take(_document.is_null()))
            unreadable();
        break;
    }
    return std::nullopt;
}

void Document::finish() {
    // Past the last token there is no location to report: anything else is more after the value.
    if (_document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        unreadable();
}

} // namespace ControllerJson
