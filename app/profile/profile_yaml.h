#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "profile/profile_value.h"

// Reads YAML text into profile values. Plain scalars are typed by the YAML 1.2 core schema (null,
// booleans, decimal/octal/hexadecimal integers, floats with .inf and .nan); quoted and block
// scalars, and scalars tagged !!str, stay text. Aliases share the anchored value instead of copying
// it, merge keys ("<<") are resolved into the mapping that holds them, and a key given twice in one
// mapping is an error. Only the first document is read; an empty text reads as null.
namespace ProfileYaml {

// What a document may become. Both bounds hold for the document as built, aliases expanded: a small
// text can name a large anchored section thousands of times, and the profile written from it would
// hold every copy.
struct Limits {
    // Lists and maps nested in each other, the root included. Reading stops at the first level past
    // it, so neither the reader nor anything walking the result recurses deeper.
    std::size_t depth = 128;
    // The text of every scalar and key plus one byte per value (two per list or map), anchor
    // definitions included and every alias counted as what it stands for: about the size of the
    // runtime profile. Room for any subscription of up to 16 MiB that uses no aliases.
    std::size_t bytes = 32 * 1024 * 1024;
};

// A text that is not YAML, or a document the reader refuses (a key given twice, an alias of an
// unknown anchor, a merge of something other than maps). what() is "error at line L, column C: "
// and the reason, lines and columns counted from 1.
class ParseError : public std::runtime_error {
public:
    ParseError(int line, int column, const std::string& reason);
};

// A document past one of the limits.
class LimitException : public ParseError {
public:
    using ParseError::ParseError;
};

// Throws ParseError, or its LimitException.
ProfileValue parse(std::string_view text, const Limits& limits = {});

// The type a plain scalar has under the core schema.
ProfileValue resolvePlain(const std::string& text);

} // namespace ProfileYaml
