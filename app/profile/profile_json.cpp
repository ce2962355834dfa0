#include "profile/profile_json.h"

namespace ProfileJson {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr unsigned asItself = ~0u;

void appendEscape(std::string& out, unsigned codePoint) {
    const char escaped[] = {'\\',
                            'u',
                            hexDigits[(codePoint >> 12) & 0xF],
                            hexDigits[(codePoint >> 8) & 0xF],
                            hexDigits[(codePoint >> 4) & 0xF],
                            hexDigits[codePoint & 0xF]};
    out.append(escaped, sizeof escaped);
}

bool isContinuation(std::string_view text, std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// The code point of the character at `i` when it must be written as an escape, else asItself; and
// the length of its UTF-8 form. Besides what JSON requires (quote, backslash,
// C0 controls), that is what a YAML reader would refuse as unprintable or take as a line break in
// the middle of a quoted text: DEL, the C1 controls (U+0085 among them), U+2028 and U+2029; and the
// non-characters of the first plane. Non-characters above it stay as they are: they are printable
// in YAML, and YAML readers refuse the surrogate pairs that would escape them.
unsigned escapedAt(std::string_view text, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[i]);
    length = 1;
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F)
        return c;
    if (c < 0xC2 || !isContinuation(text, i + 1))
        return asItself;
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2) {
        length = 2;
        return c1 < 0xA0 ? c1 : asItself; // U+0080 to U+009F
    }
    if ((c != 0xE2 && c != 0xEF) || !isContinuation(text, i + 2))
        return asItself;
    const unsigned codePoint =
        ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    length = 3;
    if (codePoint == 0x2028 || codePoint == 0x2029 || (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) ||
        codePoint >= 0xFFFE)
        return codePoint;
    return asItself;
}

} // namespace

void writeString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const unsigned codePoint = escapedAt(text, i, length);
        if (codePoint == asItself) {
            i += length;
            continue;
        }
        out.append(text.data() + start, i - start);
        i += length;
        start = i;
        switch (codePoint) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            appendEscape(out, codePoint);
        }
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

void writeTo(std::string& out, const ProfileValue& value) {
    switch (value.kind()) {
    case ProfileValue::Kind::Null:
        out.append("null");
        return;
    case ProfileValue::Kind::Bool:
        out.append(value.asBool() ? "true" : "false");
        return;
    case ProfileValue::Kind::Int:
    case ProfileValue::Kind::Float:
        out.append(value.scalarText());
        return;
    case ProfileValue::Kind::String:
        writeString(out, value.scalarText());
        return;
    case ProfileValue::Kind::List: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeTo(out, item);
        }
        out.push_back(']');
        return;
    }
    case ProfileValue::Kind::Map: {
        out.push_back('{');
        bool first = true;
        for (const auto& entry : value.entries()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, entry.key);
            out.push_back(':');
            writeTo(out, entry.value);
        }
        out.push_back('}');
        return;
    }
    }
}

std::string write(const ProfileValue& value) {
    std::string out;
    writeTo(out, value);
    return out;
}

} // namespace ProfileJson
