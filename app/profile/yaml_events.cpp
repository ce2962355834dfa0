/*
 * Reads a YAML text as a stream of libfyaml events. The constructor first checks the text as UTF-8
 * and, only when it is ill-formed, keeps a repaired copy built by withInvalidUtf8Replaced; it then
 * sets up a diagnostics object that collects errors and a parser over that text. Callers take
 * events one at a time with next(), each freeing the one before. After a null result they ask
 * failed() and, if so, problem(). Once the stream has failed, every later call returns null.
 */
#include "profile/yaml_events.h"

#include <simdjson.h>

namespace {

// How many bytes of a well-formed sequence start at `text[i]` (1 to 4), or 0 when none does; then
// `consumed` is the length of the maximal part to replace (at least 1).
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    consumed = 1;
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    // Only the second byte has a narrower range for some lead bytes; every later byte must be 0x80
    // to 0xBF.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0; // no overlong forms
        else if (first == 0xED)
            high = 0x9F; // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the text keeps the prefix it checked in `consumed`. For
        // example, F0 90 80 at the very end gives 0 with consumed 3, and so one U+FFFD.
        if (i + k >= text.size())
            return 0;
        const unsigned char next = byte(i + k);
        // E0 80 fails here (0x80 is below 0xA0) with consumed still 1, so only the lead byte is
        // replaced and 80 is judged on its own next.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        consumed = k + 1;
    }
    return length;
}

// libfyaml writes what it does not collect (notices, a failure before parsing) through this.
void keepOutput(fy_diag*, void* user, const char* text, size_t length) {
    static_cast<std::string*>(user)->append(text, length);
}

} // namespace

std::string withInvalidUtf8Replaced(std::string_view text) {
    std::string out;
    // The extra room allows for replacements, which take 3 bytes for as little as one input byte.
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t consumed = 1;
        const std::size_t length = sequenceAt(text, i, consumed);
        if (length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            i += consumed;
        }
    }
    return out;
}

YamlEvents::YamlEvents(std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        // Kept in a member because the parser reads scalars in place and needs the text to outlive
        // it.
        _repaired = withInvalidUtf8Replaced(text);
        text = _repaired;
    }
    fy_diag_cfg diagConfig;
    fy_diag_cfg_default(&diagConfig);
    diagConfig.fp = nullptr; // the default is stderr
    diagConfig.output_fn = keepOutput;
    diagConfig.user = &_output;
    diagConfig.level = FYET_ERROR;
    diagConfig.colorize = false;
    _diag = fy_diag_create(&diagConfig);
    // With no diagnostics there is no parser, so next() reports failure.
    if (!_diag)
        return;
    fy_diag_set_collect_errors(_diag, true);

    fy_parse_cfg config{};
    config.flags = fy_parse_cfg_flags(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    config.diag = _diag;
    _parser = fy_parser_create(&config);
    // A parser that cannot take the text is dropped, so next() fails rather than returning an
    // empty stream.
    if (_parser && fy_parser_set_string(_parser, text.data(), text.size()) != 0) {
        fy_parser_destroy(_parser);
        _parser = nullptr;
    }
}

YamlEvents::~YamlEvents() {
    // The event is freed through the parser, so this must come before the parser is destroyed.
    if (_event)
        fy_parser_event_free(_parser, _event);
    if (_parser)
        fy_parser_destroy(_parser);
    if (_diag)
        fy_diag_destroy(_diag);
}

fy_event* YamlEvents::next() {
    if (!_parser) {
        _failed = true;
        return nullptr;
    }
    if (_event) {
        fy_parser_event_free(_parser, _event);
        _event = nullptr;
    }
    if (_failed)
        return nullptr;
    _event = fy_parser_parse(_parser);
    // A null event without a stream error is the normal end of the stream.
    if (!_event && fy_parser_get_stream_error(_parser))
        _failed = true;
    return _event;
}

bool YamlEvents::failed() const {
    return _failed;
}

YamlEvents::Problem YamlEvents::problem() const {
    if (_diag) {
        void* iterator = nullptr;
        if (const fy_diag_error* error = fy_diag_errors_iterate(_diag, &iterator))
            return {error->line, error->column, error->msg ? error->msg : "unreadable YAML"};
    }
    // With no collected error, the reason is whatever libfyaml wrote, without its trailing
    // newlines and spaces; line and column stay 0.
    std::string reason = _output.empty() ? std::string("unreadable YAML") : _output;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return {0, 0, reason};
}

std::string_view YamlEvents::text(fy_token* token) {
    std::size_t length = 0;
    const char* text = token ? fy_token_get_text(token, &length) : nullptr;
    return text ? std::string_view(text, length) : std::string_view();
}
