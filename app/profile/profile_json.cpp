#include "profile/profile_json.h"

namespace ProfileJson {

namespace {

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

void writeString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c))
            continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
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
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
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
