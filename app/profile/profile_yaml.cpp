#include "profile/profile_yaml.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace ProfileYaml {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> options) {
    for (auto o : options)
        if (s == o)
            return true;
    return false;
}

// Decimal digits of a number given in `base` (8 or 16), by schoolbook conversion.
std::string toDecimal(std::string_view digits, int base) {
    std::vector<std::uint32_t> limbs; // base 1e9, least significant first
    for (char c : digits) {
        std::uint64_t carry = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        for (auto& limb : limbs) {
            const std::uint64_t v = std::uint64_t(limb) * base + carry;
            limb = std::uint32_t(v % 1'000'000'000);
            carry = v / 1'000'000'000;
        }
        if (carry)
            limbs.push_back(std::uint32_t(carry));
    }
    if (limbs.empty())
        return "0";
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        out.append(9 - part.size(), '0');
        out.append(part);
    }
    return out;
}

// [-+]?[0-9]+ as canonical JSON integer text (no plus sign, no leading zeros), or empty.
std::string decimalInteger(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return {};
    for (std::size_t j = i; j < s.size(); ++j)
        if (!isDigit(s[j]))
            return {};
    while (i + 1 < s.size() && s[i] == '0')
        ++i;
    std::string out;
    if (negative && !(s.size() - i == 1 && s[i] == '0'))
        out.push_back('-');
    out.append(s.substr(i));
    return out;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? as JSON number text, or empty.
std::string decimalFloat(std::string_view s) {
    std::size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-')
            out.push_back('-');
        ++i;
    }
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    std::string_view intPart = s.substr(intStart, i - intStart);
    std::string_view fraction;
    bool hasDot = false;
    if (i < s.size() && s[i] == '.') {
        hasDot = true;
        const std::size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        fraction = s.substr(fracStart, i - fracStart);
        if (intPart.empty() && fraction.empty())
            return {};
    } else if (intPart.empty()) {
        return {};
    }
    std::string_view exponent;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        const std::size_t expStart = i++;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        const std::size_t digitsStart = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        if (i == digitsStart)
            return {};
        exponent = s.substr(expStart, i - expStart);
    }
    if (i != s.size())
        return {};
    // JSON wants one integer digit without leading zeros and digits after a dot.
    while (intPart.size() > 1 && intPart[0] == '0')
        intPart.remove_prefix(1);
    out.append(intPart.empty() ? std::string_view("0") : intPart);
    if (hasDot) {
        out.push_back('.');
        out.append(fraction.empty() ? std::string_view("0") : fraction);
    }
    out.append(exponent);
    return out;
}

// Octal or hexadecimal literals longer than this stay text: converting them is quadratic.
constexpr std::size_t maxRadixDigits = 4096;

std::string radixInteger(std::string_view s, std::string_view prefix, int base) {
    if (s.size() <= prefix.size() || s.substr(0, 2) != prefix || s.size() - 2 > maxRadixDigits)
        return {};
    const std::string_view digits = s.substr(2);
    for (char c : digits) {
        const bool ok =
            base == 8 ? (c >= '0' && c <= '7') : (isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
        if (!ok)
            return {};
    }
    return toDecimal(digits, base);
}

struct Frame {
    ProfileValue value; // a list or a map under construction
    YAML::anchor_t anchor = YAML::NullAnchor;
    std::size_t startBytes = 0; // bytes counted before this node began
    std::size_t height = 1;     // levels of lists and maps in this node, itself included
    // Maps only.
    bool expectKey = true;
    std::string key;
    YAML::Mark keyMark;
    bool keyIsMerge = false;
    std::vector<bool> merged;                                            // per entry: came from a merge key
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index; // key -> entry, big maps
};

class Builder : public YAML::EventHandler {
public:
    explicit Builder(const Limits& limits)
        : _limits(limits) {}

    ProfileValue takeRoot() { return std::move(_root); }
    bool done() const { return _done; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override { _done = true; }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const std::size_t start = _bytes;
        count(mark, 1);
        complete(mark, ProfileValue::null(), anchor, start, 0, false);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const auto it = _anchors.find(anchor);
        if (it == _anchors.end())
            throw YAML::ParserException(mark, "alias refers to a node that contains it");
        count(mark, it->second.bytes);
        // A copy shares the anchored list or map.
        complete(mark, it->second.value, YAML::NullAnchor, 0, it->second.height, false);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& text) override {
        const std::size_t start = _bytes;
        count(mark, text.size() + 1);
        const bool plain = tag == "?";
        ProfileValue value;
        if (plain || (tag != "!" && tag != "tag:yaml.org,2002:str"))
            value = resolvePlain(text);
        else
            value = ProfileValue::string(text);
        complete(mark, std::move(value), anchor, start, 0, plain && text == "<<");
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, ProfileValue::list(), anchor);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, ProfileValue::map(), anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Anchored {
        ProfileValue value;
        std::size_t bytes = 0;  // what one more use of it adds
        std::size_t height = 0; // levels of lists and maps in it
    };

    void count(const YAML::Mark& mark, std::size_t bytes) {
        _bytes += bytes;
        if (_bytes > _limits.bytes)
            throw LimitException(mark, "the document expands to more than " + std::to_string(_limits.bytes) +
                                           " bytes");
    }

    // A child `height` levels high goes into the innermost open list or map.
    void place(const YAML::Mark& mark, Frame& parent, std::size_t height) {
        if (_stack.size() + height > _limits.depth)
            throw tooDeep(mark);
        parent.height = std::max(parent.height, height + 1);
    }

    LimitException tooDeep(const YAML::Mark& mark) const {
        return LimitException(mark, "nesting deeper than " + std::to_string(_limits.depth) + " levels");
    }

    void open(const YAML::Mark& mark, ProfileValue value, YAML::anchor_t anchor) {
        // Checked before the reader goes a level deeper.
        if (_stack.size() + 1 > _limits.depth)
            throw tooDeep(mark);
        const std::size_t start = _bytes;
        count(mark, 2);
        Frame frame;
        frame.value = std::move(value);
        frame.anchor = anchor;
        frame.startBytes = start;
        _stack.push_back(std::move(frame));
    }

    void close() {
        Frame frame = std::move(_stack.back());
        _stack.pop_back();
        complete(_lastMark, std::move(frame.value), frame.anchor, frame.startBytes, frame.height, false);
    }

    // A finished node goes to its parent (or becomes the root).
    void complete(const YAML::Mark& mark, ProfileValue value, YAML::anchor_t anchor, std::size_t startBytes,
                  std::size_t height, bool mergeKey) {
        _lastMark = mark;
        if (anchor != YAML::NullAnchor)
            _anchors[anchor] = Anchored{value, _bytes - startBytes, height};
        if (_stack.empty()) {
            _root = std::move(value);
            return;
        }
        Frame& parent = _stack.back();
        if (parent.value.isList()) {
            place(mark, parent, height);
            parent.value.items().push_back(std::move(value));
            return;
        }
        if (parent.expectKey) {
            parent.key = value.toText();
            parent.keyMark = mark;
            parent.keyIsMerge = mergeKey;
            parent.expectKey = false;
            return;
        }
        parent.expectKey = true;
        if (parent.keyIsMerge) {
            merge(mark, parent, std::move(value), height);
        } else {
            place(mark, parent, height);
            addExplicit(parent, std::move(parent.key), std::move(value));
        }
    }

    std::size_t* lookup(Frame& frame, const std::string& key) {
        const auto& entries = std::as_const(frame.value).entries();
        if (frame.index) {
            const auto it = frame.index->find(key);
            return it == frame.index->end() ? nullptr : &it->second;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key == key) {
                _found = i;
                return &_found;
            }
        }
        return nullptr;
    }

    void append(Frame& frame, std::string key, ProfileValue value, bool merged) {
        auto& entries = frame.value.entries();
        if (frame.index)
            frame.index->emplace(key, entries.size());
        entries.push_back(ProfileEntry{std::move(key), std::move(value)});
        frame.merged.push_back(merged);
        if (!frame.index && entries.size() > 16) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < entries.size(); ++i)
                frame.index->emplace(entries[i].key, i);
        }
    }

    void addExplicit(Frame& frame, std::string key, ProfileValue value) {
        if (std::size_t* at = lookup(frame, key)) {
            if (!frame.merged[*at])
                throw YAML::ParserException(frame.keyMark, "duplicate key \"" + key + "\"");
            // An explicit key overrides what a merge brought in.
            frame.value.entries()[*at].value = std::move(value);
            frame.merged[*at] = false;
            return;
        }
        append(frame, std::move(key), std::move(value), false);
    }

    // The source may be shared with its anchor: its entries are copied, which shares their values.
    void mergeOne(Frame& frame, const ProfileValue& source) {
        for (const auto& entry : source.entries()) {
            if (!lookup(frame, entry.key))
                append(frame, entry.key, entry.value, true);
        }
    }

    void merge(const YAML::Mark& mark, Frame& frame, const ProfileValue& value, std::size_t height) {
        static const char* const message = "map merge requires map or sequence of maps as the value";
        if (value.isMap()) {
            place(mark, frame, height - 1);
            mergeOne(frame, value);
            return;
        }
        if (!value.isList())
            throw YAML::ParserException(frame.keyMark, message);
        for (const auto& item : value.items())
            if (!item.isMap())
                throw YAML::ParserException(frame.keyMark, message);
        place(mark, frame, height >= 2 ? height - 2 : 0);
        // Earlier maps of the list win over later ones.
        for (const auto& item : value.items())
            mergeOne(frame, item);
    }

    Limits _limits;
    std::vector<Frame> _stack;
    std::unordered_map<YAML::anchor_t, Anchored> _anchors;
    ProfileValue _root;
    YAML::Mark _lastMark;
    std::size_t _bytes = 0;
    std::size_t _found = 0;
    bool _done = false;
};

} // namespace

ProfileValue resolvePlain(const std::string& text) {
    const std::string_view s = text;
    if (s.empty() || isOneOf(s, {"~", "null", "Null", "NULL"}))
        return ProfileValue::null();
    const char c = s[0];
    if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
        if (isOneOf(s, {"true", "True", "TRUE"}))
            return ProfileValue::boolean(true);
        if (isOneOf(s, {"false", "False", "FALSE"}))
            return ProfileValue::boolean(false);
        return ProfileValue::string(text);
    }
    if (!(isDigit(c) || c == '-' || c == '+' || c == '.'))
        return ProfileValue::string(text);
    if (auto n = decimalInteger(s); !n.empty())
        return ProfileValue::integer(std::move(n));
    if (auto n = radixInteger(s, "0o", 8); !n.empty())
        return ProfileValue::integer(std::move(n));
    if (auto n = radixInteger(s, "0x", 16); !n.empty())
        return ProfileValue::integer(std::move(n));
    if (auto f = decimalFloat(s); !f.empty())
        return ProfileValue::floating(std::move(f));
    if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}))
        return ProfileValue::floating(".inf");
    if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"}))
        return ProfileValue::floating("-.inf");
    if (isOneOf(s, {".nan", ".NaN", ".NAN"}))
        return ProfileValue::floating(".nan");
    return ProfileValue::string(text);
}

ProfileValue parse(std::string_view text, const Limits& limits) {
    // yaml-cpp reads from a stream; a stringbuf over a copy is the cheapest one it takes.
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    Builder builder(limits);
    parser.HandleNextDocument(builder);
    return builder.takeRoot();
}

} // namespace ProfileYaml
