#pragma once

#include <string>
#include <string_view>

#include "profile/profile_value.h"

// Reads YAML text into profile values. Plain scalars are typed by the YAML 1.2 core schema (null,
// booleans, decimal/octal/hexadecimal integers, floats with .inf and .nan); quoted scalars stay
// text. Aliases are expanded, merge keys ("<<") are resolved into the mapping that holds them, and
// a key given twice in one mapping is an error. Only the first document is read; an empty text
// reads as null.
namespace ProfileYaml {

// Throws YAML::ParserException (its what() is the reader's message with line and column).
ProfileValue parse(std::string_view text);

// The type a plain scalar has under the core schema.
ProfileValue resolvePlain(const std::string& text);

// Alias expansion past this many copied values is refused, so a small document cannot expand
// into gigabytes.
inline constexpr std::size_t maxAliasValues = 2'000'000;

} // namespace ProfileYaml
