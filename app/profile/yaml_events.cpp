#include "profile/yaml_events.h"

namespace {

// libfyaml writes what it does not collect (notices, a failure before parsing) through this.
void keepOutput(fy_diag*, void* user, const char* text, size_t length) {
    static_cast<std::string*>(user)->append(text, length);
}

} // namespace

YamlEvents::YamlEvents(std::string_view text) {
    fy_diag_cfg diagConfig;
    fy_diag_cfg_default(&diagConfig);
    diagConfig.fp = nullptr; // the default is stderr
    diagConfig.output_fn = keepOutput;
    diagConfig.user = &_output;
    diagConfig.level = FYET_ERROR;
    diagConfig.colorize = false;
    _diag = fy_diag_create(&diagConfig);
    if (!_diag)
        return;
    fy_diag_set_collect_errors(_diag, true);

    fy_parse_cfg config{};
    config.flags = fy_parse_cfg_flags(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    config.diag = _diag;
    _parser = fy_parser_create(&config);
    if (_parser && fy_parser_set_string(_parser, text.data(), text.size()) != 0) {
        fy_parser_destroy(_parser);
        _parser = nullptr;
    }
}

YamlEvents::~YamlEvents() {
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
