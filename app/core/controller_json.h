#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>

#include "platform/json_reader.h"

// The core's large, frequent replies ("/connections", "/proxies") read in one pass with simdjson's
// on-demand parser, straight into the caller's structures: no document is built in between.
//
// The on-demand parser checks only what it is asked for; a value it skips is checked for its
// brackets alone. So nothing is left to it: every value the caller does not read is walked and
// checked here as well. A body is taken exactly where a full parse takes it: valid UTF-8 and JSON
// throughout, nested no deeper than JsonReader::maxDepth, nothing after the value. Anything else
// raises "controller reply is not readable JSON", before the caller has a result to use.
//
// Errors are simdjson's error codes throughout, turned into that exception where they arise.
namespace ControllerJson {

[[noreturn]] void unreadable();

// The value of a result, or unreadable.
template <typename T> T take(simdjson::simdjson_result<T>&& result) {
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS)
        unreadable();
    return value;
}

namespace detail {
template <typename Word> Word load(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
} // namespace detail

// `key` is `name`: the few loads of a comparison of known length, without a call (a large reply has
// many keys to compare).
template <std::size_t N> bool is(std::string_view key, const char (&name)[N]) {
    constexpr std::size_t n = N - 1;
    if (key.size() != n)
        return false;
    const char* const k = key.data();
    if constexpr (n >= 8 && n <= 16) // two words, overlapping where n < 16
        return detail::load<std::uint64_t>(k) == detail::load<std::uint64_t>(name) &&
               detail::load<std::uint64_t>(k + n - 8) == detail::load<std::uint64_t>(name + n - 8);
    else if constexpr (n >= 4 && n < 8)
        return detail::load<std::uint32_t>(k) == detail::load<std::uint32_t>(name) &&
               detail::load<std::uint32_t>(k + n - 4) == detail::load<std::uint32_t>(name + n - 4);
    else
        return std::memcmp(k, name, n) == 0;
}

// Whether the `size` bytes at `text` hold a backslash: a word at a time, without a call (keys are
// short, and there is one for every member).
inline bool hasBackslash(const char* text, std::size_t size) {
    const auto found = []<typename Word>(Word word) {
        constexpr Word ones = Word(~Word(0)) / 0xff;       // 0x0101...
        const Word x = word ^ Word(ones * '\\');           // a zero byte where there is a backslash
        return ((x - ones) & ~x & Word(ones * 0x80)) != 0; // any zero byte
    };
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8)
            if (found(detail::load<std::uint64_t>(text + at)))
                return true;
        return found(detail::load<std::uint64_t>(text + size - 8)); // the last word, overlapping
    }
    if (size >= 4)
        return found(detail::load<std::uint32_t>(text)) ||
               found(detail::load<std::uint32_t>(text + size - 4));
    for (std::size_t at = 0; at < size; ++at)
        if (text[at] == '\\')
            return true;
    return false;
}

inline QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// One value of the body, read once by one of the calls below (what no call reads is checked when
// its object or array moves on).
class Value {
public:
    // Null (and read), or anything else (left unread).
    bool isNull();
    // As JsonReader::textOf: a string as it is, null as "", anything else in its compact JSON form.
    // The text stays valid while the body is read.
    std::string_view text();
    // A number; none for anything else.
    std::optional<double> number();
    // A number as a whole count, its fraction dropped and clamped to qint64; 0 for anything else.
    qint64 count();
    // For an object: `onMember(std::string_view key, Value& value)` for every member in order (a key
    // given twice comes twice, the later one last); false, and the value checked, for anything else.
    template <typename F> bool members(F&& onMember);
    // For an array: `onElement(Value& element)` for every element in order; as members otherwise.
    template <typename F> bool elements(F&& onElement);
    // Checks the value without keeping anything of it; nothing when it was read.
    void skip() {
        if (!_read)
            check();
    }

private:
    friend class Document;
    Value(simdjson::ondemand::value value, int depth, std::deque<std::string>& texts)
        : _value(value)
        , _depth(depth)
        , _texts(&texts) {}

    simdjson::ondemand::json_type type() { return take(_value.type()); }
    // Counts the object or array about to be read as one more level.
    void enter() const {
        if (_depth >= JsonReader::maxDepth)
            unreadable();
    }
    void check();
    std::string_view compactText();

    simdjson::ondemand::value _value;
    int _depth; // arrays and objects around the value
    std::deque<std::string>* _texts;
    bool _read = false;
};

// One body being read: the padded copy the parser needs, the parser and its document.
class Document {
public:
    explicit Document(const QByteArray& body);
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The root when it is an object or an array; any other root is checked, read and none.
    std::optional<Value> root();
    // Raises unless the value was the whole body.
    void finish();

    ~Document();

private:
    simdjson::padded_string _padded;
    // The thread's parser, reused from body to body; a document read while another is open on the
    // same thread has its own.
    std::optional<simdjson::ondemand::parser> _own;
    simdjson::ondemand::parser* _parser;
    simdjson::ondemand::document _document;
    std::deque<std::string> _texts; // compact texts of values that are not strings
};

// Reads `body` as one JSON value: `onRoot(Value& root)` when it is an object or an array. An empty
// body is no value at all; anything unreadable raises.
template <typename F> void read(const QByteArray& body, F&& onRoot) {
    if (body.isEmpty())
        return;
    Document document(body);
    if (std::optional<Value> root = document.root()) {
        onRoot(*root);
        root->skip();
    }
    document.finish();
}

template <typename F> bool Value::members(F&& onMember) {
    if (type() != simdjson::ondemand::json_type::object) {
        skip();
        return false;
    }
    enter();
    _read = true;
    simdjson::ondemand::object object = take(_value.get_object());
    for (auto item : object) {
        simdjson::ondemand::field field = take(std::move(item));
        Value member(field.value(), _depth + 1, *_texts);
        // Keys are checked for UTF-8 and control characters with the whole body; one without an
        // escape is its own text, and only one with an escape is unescaped (and its escapes checked).
        // The key ends at the last quote before the value's ":".
        const char* const raw = field.key().raw();
        const char* end = member._value.raw_json_token().data() - 1;
        while (*end != ':')
            --end;
        while (*end != '"')
            --end;
        const std::size_t size = std::size_t(end - raw);
        const std::string_view key =
            hasBackslash(raw, size) ? take(field.unescaped_key()) : std::string_view(raw, size);
        onMember(key, member);
        member.skip();
    }
    return true;
}

template <typename F> bool Value::elements(F&& onElement) {
    if (type() != simdjson::ondemand::json_type::array) {
        skip();
        return false;
    }
    enter();
    _read = true;
    simdjson::ondemand::array array = take(_value.get_array());
    for (auto item : array) {
        Value element(take(std::move(item)), _depth + 1, *_texts);
        onElement(element);
        element.skip();
    }
    return true;
}

} // namespace ControllerJson
