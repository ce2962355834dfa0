#pragma once

#include <libfyaml.h>
#include <string>
#include <string_view>

// `text` with each ill-formed UTF-8 sequence (a stray byte, a cut or overlong sequence, a surrogate,
// a code point past U+10FFFF) replaced by U+FFFD, one for each maximal part of a sequence, as UTF-8
// decoders do.
std::string withInvalidUtf8Replaced(std::string_view text);

// libfyaml's event parser over a text in memory, set up the way the profile reader reads
// subscriptions: YAML 1.2 unless the document says otherwise, never JSON mode, and libfyaml's
// diagnostics kept for the caller instead of printed. The text must outlive the parser: scalars are
// read in place. Text that is not valid UTF-8 is read as a decoder reads it, with U+FFFD in place of
// what is ill-formed (libfyaml itself can loop forever on such bytes in a directive line).
class YamlEvents {
public:
    explicit YamlEvents(std::string_view text);
    ~YamlEvents();
    YamlEvents(const YamlEvents&) = delete;
    YamlEvents& operator=(const YamlEvents&) = delete;

    // The next event, valid until the next call; null at the end of the stream or at an error.
    fy_event* next();

    // Whether the stream stopped at an error.
    bool failed() const;

    // Where and why it stopped (line and column from 1).
    struct Problem {
        int line = 0;
        int column = 0;
        std::string reason;
    };
    Problem problem() const;

    // The text of a token (a scalar's value, an anchor's name, a tag) without a copy, valid while
    // its event is.
    static std::string_view text(fy_token* token);

private:
    fy_diag* _diag = nullptr;
    fy_parser* _parser = nullptr;
    fy_event* _event = nullptr;
    bool _failed = false;
    std::string _output;   // anything libfyaml writes besides the errors it collects
    std::string _repaired; // the text with ill-formed UTF-8 replaced, when it had any
};
