#include "platform/json_reader.h"

#include <algorithm>
#include <string>

namespace JsonReader {

namespace {

// Hands nlohmann's parser events to a DOM builder (`Dom`), but stops the parse as soon as arrays and
// objects nest deeper than maxDepth: the builder never sees a deeper value.
template <typename Json, typename Dom> class BoundedSax {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit BoundedSax(Dom& dom)
        : _dom(dom) {}

    bool null() { return _dom.null(); }
    bool boolean(bool value) { return _dom.boolean(value); }
    bool number_integer(number_integer_t value) { return _dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return _dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return _dom.number_float(value, text); }
    bool string(string_t& value) { return _dom.string(value); }
    bool binary(binary_t& value) { return _dom.binary(value); }
    bool key(string_t& value) { return _dom.key(value); }
    bool start_object(std::size_t size) { return enter() && _dom.start_object(size); }
    bool end_object() {
        --_depth;
        return _dom.end_object();
    }
    bool start_array(std::size_t size) { return enter() && _dom.start_array(size); }
    bool end_array() {
        --_depth;
        return _dom.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        _dom.parse_error(position, token, error);
        return false;
    }

    // Open arrays and objects around the current event.
    int depth() const { return _depth; }
    bool tooDeep() const { return _tooDeep; }

private:
    bool enter() {
        if (++_depth <= maxDepth)
            return true;
        _tooDeep = true;
        return false;
    }

    Dom& _dom;
    int _depth = 0;
    bool _tooDeep = false;
};

// Parses the whole text (nothing but blanks may follow the value); false on any error or stop.
template <typename Json, typename Sax> bool saxParse(QByteArrayView text, Sax& sax) {
    return Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, /*strict=*/true);
}

using OrderedDom = nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;

// The bounded reader of parseObjectPrefix: every member of the top-level object is moved out of the
// builder's tree as soon as its value is known to be complete, so a member cut off later never
// touches one that was read before, even under the same key. Strings, literals, arrays and objects
// are complete at their last character; a number only once something follows it ("80" may be the
// start of "8000").
class PrefixSax : public BoundedSax<nlohmann::ordered_json, OrderedDom> {
public:
    using Json = nlohmann::ordered_json;
    using Base = BoundedSax<Json, OrderedDom>;

    PrefixSax()
        : Base(_builder) {}

    bool null() { return closed(Base::null()); }
    bool boolean(bool value) { return closed(Base::boolean(value)); }
    bool number_integer(number_integer_t value) { return number(Base::number_integer(value)); }
    bool number_unsigned(number_unsigned_t value) { return number(Base::number_unsigned(value)); }
    bool number_float(number_float_t value, const string_t& text) {
        return number(Base::number_float(value, text));
    }
    bool string(string_t& value) { return closed(Base::string(value)); }
    bool binary(binary_t& value) { return closed(Base::binary(value)); }
    bool start_object(std::size_t size) {
        if (depth() == 0)
            _rootIsObject = true;
        return Base::start_object(size);
    }
    bool key(string_t& value) {
        if (depth() == 1) {
            commitNumber(); // a "," came after it
            _key = value;
        }
        return Base::key(value);
    }
    bool end_object() {
        const bool ok = closed(Base::end_object());
        if (ok && depth() == 0)
            commitNumber(); // the object's "}" came after it
        return ok;
    }
    bool end_array() { return closed(Base::end_array()); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        _errorToken = token;
        return Base::parse_error(position, token, error);
    }

    // Ends the read of `text`. A number read last was cut off when the text ends in it: the text
    // ends in a digit, and the parser failed on nothing but the number's own characters (the token
    // it reports at the end of the text). A failure on a later token (",", a blank, a cut-off key)
    // means the number was complete.
    Json finish(QByteArrayView text) {
        const auto numeric = [](char c) {
            return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
        };
        const bool endsInDigit = !text.isEmpty() && text.back() >= '0' && text.back() <= '9';
        if (!endsInDigit || !std::all_of(_errorToken.begin(), _errorToken.end(), numeric))
            commitNumber();
        return std::move(_members);
    }

    bool rootIsObject() const { return _rootIsObject; }

private:
    // After a value ended: when it was the value of a top-level member, that member is complete.
    bool closed(bool ok) {
        if (ok && depth() == 1 && _rootIsObject)
            commit();
        return ok;
    }
    bool number(bool ok) {
        if (ok && depth() == 1 && _rootIsObject)
            _pendingNumber = true;
        return ok;
    }
    void commitNumber() {
        if (_pendingNumber)
            commit();
    }
    void commit() {
        _pendingNumber = false;
        _members[_key] = std::move(_root[_key]);
        _root.erase(_key);
    }

    Json _root; // holds at most the one top-level member being read
    OrderedDom _builder{_root, /*allow_exceptions=*/false};
    Json _members = Json::object();
    std::string _key;
    bool _rootIsObject = false;
    bool _pendingNumber = false;
    std::string _errorToken;
};

} // namespace

template <typename Json>
std::optional<Json> parse(QByteArrayView text, const typename Json::parser_callback_t& filter) {
    Json result;
    if (filter) {
        nlohmann::detail::json_sax_dom_callback_parser<Json> dom(result, filter, /*allow_exceptions=*/false);
        BoundedSax<Json, decltype(dom)> sax(dom);
        if (!saxParse<Json>(text, sax) || dom.is_errored())
            return std::nullopt;
        if (result.is_discarded()) // the filter dropped the whole document
            result = nullptr;
        return result;
    }
    nlohmann::detail::json_sax_dom_parser<Json> dom(result, /*allow_exceptions=*/false);
    BoundedSax<Json, decltype(dom)> sax(dom);
    if (!saxParse<Json>(text, sax) || dom.is_errored())
        return std::nullopt;
    return result;
}

template std::optional<nlohmann::json> parse<nlohmann::json>(QByteArrayView,
                                                             const nlohmann::json::parser_callback_t&);
template std::optional<nlohmann::ordered_json>
parse<nlohmann::ordered_json>(QByteArrayView, const nlohmann::ordered_json::parser_callback_t&);

std::optional<nlohmann::ordered_json> parseObject(QByteArrayView text) {
    auto value = parse<nlohmann::ordered_json>(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

std::optional<ObjectPrefix> parseObjectPrefix(QByteArrayView text) {
    PrefixSax sax;
    const bool whole = saxParse<nlohmann::ordered_json>(text, sax);
    if (sax.tooDeep() || !sax.rootIsObject())
        return std::nullopt;
    return ObjectPrefix{sax.finish(text), whole};
}

} // namespace JsonReader
