#include "profile/profile_yaml.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "profile/yaml_events.h"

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

// Whether the core schema may give a plain scalar a type other than text: only the first character
// is looked at, which settles most names and words at once.
bool mayBeTyped(std::string_view s) {
    if (s.empty())
        return true;
    switch (s[0]) {
    case '~':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case '-':
    case '+':
    case '.':
        return true;
    default:
        return isDigit(s[0]);
    }
}

// The core schema's type of a plain scalar.
ProfileValue coreSchemaValue(std::string_view s) {
    if (!mayBeTyped(s))
        return ProfileValue::string(std::string(s));
    if (s.empty() || isOneOf(s, {"~", "null", "Null", "NULL"}))
        return ProfileValue::null();
    const char c = s[0];
    if (c == 'n' || c == 'N')
        return ProfileValue::string(std::string(s));
    if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
        if (isOneOf(s, {"true", "True", "TRUE"}))
            return ProfileValue::boolean(true);
        if (isOneOf(s, {"false", "False", "FALSE"}))
            return ProfileValue::boolean(false);
        return ProfileValue::string(std::string(s));
    }
    if (!(isDigit(c) || c == '-' || c == '+' || c == '.'))
        return ProfileValue::string(std::string(s));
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
    return ProfileValue::string(std::string(s));
}

// A position in the text, counted from 0.
struct Mark {
    int line = 0;
    int column = 0;
};

Mark markOf(fy_event* event) {
    const fy_mark* mark = fy_event_start_mark(event);
    return mark ? Mark{mark->line, mark->column} : Mark{};
}

ParseError errorAt(const Mark& mark, const std::string& reason) {
    return ParseError(mark.line + 1, mark.column + 1, reason);
}

LimitException limitAt(const Mark& mark, const std::string& reason) {
    return LimitException(mark.line + 1, mark.column + 1, reason);
}

struct Frame {
    ProfileValue value; // a list or a map under construction
    std::string anchor;
    std::size_t startBytes = 0; // bytes counted before this node began
    std::size_t height = 1;     // levels of lists and maps in this node, itself included
    // Maps only.
    bool expectKey = true;
    std::string key;
    Mark keyMark;
    bool keyIsMerge = false;
    std::vector<bool> merged; // per entry: came from a merge key; empty while nothing was merged
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index; // key -> entry, big maps
};

constexpr std::size_t notFound = std::size_t(-1);

class Builder {
public:
    explicit Builder(const Limits& limits)
        : _limits(limits) {}

    ProfileValue takeRoot() { return std::move(_root); }

    void alias(fy_event* event) {
        Mark mark = markOf(event);
        // libfyaml marks the name; the alias begins at the '*' before it.
        mark.column = std::max(mark.column - 1, 0);
        const std::string_view name = YamlEvents::text(event->alias.anchor);
        const auto it = _anchors.find(name);
        if (it == _anchors.end())
            throw errorAt(mark, "alias *" + std::string(name) + ": the anchor is not defined");
        if (it->second.open)
            throw errorAt(mark, "alias *" + std::string(name) + " refers to a node that contains it");
        count(mark, it->second.bytes);
        // A copy shares the anchored list or map.
        complete(mark, ProfileValue(it->second.value), {}, 0, it->second.height, false);
    }

    void scalar(fy_event* event) {
        const Mark mark = markOf(event);
        const std::string_view text = YamlEvents::text(event->scalar.value);
        const std::size_t start = _bytes;
        count(mark, text.size() + 1);
        bool typed = fy_token_scalar_style(event->scalar.value) == FYSS_PLAIN;
        if (event->scalar.tag) {
            // An explicit tag: "!" (non-specific) and !!str keep the text; any other is typed like a
            // plain scalar.
            const std::string_view tag = YamlEvents::text(event->scalar.tag);
            typed = tag != "!" && tag != "tag:yaml.org,2002:str";
        }
        const bool mergeKey = typed && !event->scalar.tag && text == "<<";
        if (!event->scalar.anchor && !_stack.empty() && _stack.back().expectKey &&
            _stack.back().value.isMap()) {
            // A key is kept as text: most are words, which need no value built first.
            setKey(_stack.back(),
                   typed && mayBeTyped(text) ? coreSchemaValue(text).toText() : std::string(text), mark,
                   mergeKey);
            return;
        }
        complete(mark, typed ? coreSchemaValue(text) : ProfileValue::string(std::string(text)),
                 YamlEvents::text(event->scalar.anchor), start, 0, mergeKey);
    }

    void open(fy_event* event, ProfileValue value, fy_token* anchor) {
        const Mark mark = markOf(event);
        // Checked before the reader goes a level deeper.
        if (_stack.size() + 1 > _limits.depth)
            throw tooDeep(mark);
        const std::size_t start = _bytes;
        count(mark, 2);
        Frame& frame = _stack.emplace_back();
        frame.value = std::move(value);
        frame.startBytes = start;
        if (anchor) {
            frame.anchor = YamlEvents::text(anchor);
            // Until it is complete, an alias of it would be inside it.
            _anchors[frame.anchor] = Anchored{ProfileValue(), 0, 0, true};
        }
    }

    void close(fy_event* event) {
        // Only what the parent needs leaves the frame: a whole frame moved is a few strings and
        // tables moved for every list and map.
        Frame& frame = _stack.back();
        ProfileValue value = std::move(frame.value);
        const std::string anchor = std::move(frame.anchor);
        const std::size_t startBytes = frame.startBytes;
        const std::size_t height = frame.height;
        _stack.pop_back();
        complete(markOf(event), std::move(value), anchor, startBytes, height, false);
    }

private:
    struct Anchored {
        ProfileValue value;
        std::size_t bytes = 0;  // what one more use of it adds
        std::size_t height = 0; // levels of lists and maps in it
        bool open = false;      // a list or map still being read
    };

    // Anchor names looked up by the text of an alias, without a copy of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    void count(const Mark& mark, std::size_t bytes) {
        _bytes += bytes;
        if (_bytes > _limits.bytes)
            throw limitAt(mark,
                          "the document expands to more than " + std::to_string(_limits.bytes) + " bytes");
    }

    // A child `height` levels high goes into the innermost open list or map.
    void place(const Mark& mark, Frame& parent, std::size_t height) {
        if (_stack.size() + height > _limits.depth)
            throw tooDeep(mark);
        parent.height = std::max(parent.height, height + 1);
    }

    LimitException tooDeep(const Mark& mark) const {
        return limitAt(mark, "nesting deeper than " + std::to_string(_limits.depth) + " levels");
    }

    // A finished node goes to its parent (or becomes the root).
    // Values are handed down by reference to the list or map they go into: each move of a value
    // on the way costs a visit of its kind, and a large subscription has some hundred thousand.
    void complete(const Mark& mark, ProfileValue&& value, std::string_view anchor, std::size_t startBytes,
                  std::size_t height, bool mergeKey) {
        if (!anchor.empty()) {
            const auto it = _anchors.find(anchor);
            Anchored anchored{value, _bytes - startBytes, height, false};
            if (it == _anchors.end())
                _anchors.emplace(std::string(anchor), std::move(anchored));
            else
                it->second = std::move(anchored);
        }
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
            setKey(parent, value.isString() ? std::move(value.stringText()) : value.toText(), mark, mergeKey);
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

    static void setKey(Frame& map, std::string key, const Mark& mark, bool mergeKey) {
        map.key = std::move(key);
        map.keyMark = mark;
        map.keyIsMerge = mergeKey;
        map.expectKey = false;
    }

    static std::size_t lookup(const Frame& frame, const std::string& key) {
        if (frame.index) {
            const auto it = frame.index->find(key);
            return it == frame.index->end() ? notFound : it->second;
        }
        const auto& entries = std::as_const(frame.value).entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key == key)
                return i;
        return notFound;
    }

    static void append(Frame& frame, std::string&& key, ProfileValue&& value, bool merged) {
        auto& entries = frame.value.entries();
        if (merged && frame.merged.empty())
            frame.merged.resize(entries.size(), false);
        if (!frame.merged.empty())
            frame.merged.push_back(merged);
        if (frame.index)
            frame.index->emplace(key, entries.size());
        entries.push_back(ProfileEntry{std::move(key), std::move(value)});
        if (!frame.index && entries.size() > 16) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < entries.size(); ++i)
                frame.index->emplace(entries[i].key, i);
        }
    }

    static void addExplicit(Frame& frame, std::string&& key, ProfileValue&& value) {
        if (const std::size_t at = lookup(frame, key); at != notFound) {
            if (frame.merged.empty() || !frame.merged[at])
                throw errorAt(frame.keyMark, "duplicate key \"" + key + "\"");
            // An explicit key overrides what a merge brought in.
            frame.value.entries()[at].value = std::move(value);
            frame.merged[at] = false;
            return;
        }
        append(frame, std::move(key), std::move(value), false);
    }

    // The source may be shared with its anchor: its entries are copied, which shares their values.
    static void mergeOne(Frame& frame, const ProfileValue& source) {
        for (const auto& entry : source.entries()) {
            if (lookup(frame, entry.key) == notFound)
                append(frame, std::string(entry.key), ProfileValue(entry.value), true);
        }
    }

    void merge(const Mark& mark, Frame& frame, const ProfileValue& value, std::size_t height) {
        static const char* const message = "map merge requires map or sequence of maps as the value";
        if (value.isMap()) {
            place(mark, frame, height - 1);
            mergeOne(frame, value);
            return;
        }
        if (!value.isList())
            throw errorAt(frame.keyMark, message);
        for (const auto& item : value.items())
            if (!item.isMap())
                throw errorAt(frame.keyMark, message);
        place(mark, frame, height >= 2 ? height - 2 : 0);
        // Earlier maps of the list win over later ones.
        for (const auto& item : value.items())
            mergeOne(frame, item);
    }

    Limits _limits;
    std::vector<Frame> _stack;
    std::unordered_map<std::string, Anchored, NameHash, std::equal_to<>> _anchors;
    ProfileValue _root;
    std::size_t _bytes = 0;
};

// A map with room for the keys of a typical proxy: growing one key at a time reallocates four times.
ProfileValue mapWithRoom() {
    ProfileValue::Map entries;
    entries.reserve(8);
    return ProfileValue::map(std::move(entries));
}

} // namespace

ParseError::ParseError(int line, int column, const std::string& reason)
    : std::runtime_error("error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + reason) {}

ProfileValue resolvePlain(const std::string& text) {
    return coreSchemaValue(text);
}

ProfileValue parse(std::string_view text, const Limits& limits) {
    // libfyaml's event parser keeps its state for each open level on the heap, not on the stack, and
    // the builder refuses the first level past the limit: no depth of text recurses.
    YamlEvents events(text);
    Builder builder(limits);
    while (fy_event* event = events.next()) {
        switch (event->type) {
        case FYET_SCALAR:
            builder.scalar(event);
            break;
        case FYET_ALIAS:
            builder.alias(event);
            break;
        case FYET_SEQUENCE_START:
            builder.open(event, ProfileValue::list(), event->sequence_start.anchor);
            break;
        case FYET_MAPPING_START:
            builder.open(event, mapWithRoom(), event->mapping_start.anchor);
            break;
        case FYET_SEQUENCE_END:
        case FYET_MAPPING_END:
            builder.close(event);
            break;
        case FYET_DOCUMENT_END:
            // Only the first document is read.
            return builder.takeRoot();
        default:
            break;
        }
    }
    if (events.failed()) {
        const YamlEvents::Problem problem = events.problem();
        throw ParseError(problem.line, problem.column, problem.reason);
    }
    return builder.takeRoot();
}

} // namespace ProfileYaml
