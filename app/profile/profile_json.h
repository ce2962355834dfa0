#pragma once

#include <string>

#include "profile/profile_value.h"

// The compact JSON form of a profile value: no white space, keys in their order, numbers exactly as
// read. The core reads the result as YAML, so the non-finite floats are written as YAML's .inf, -.inf
// and .nan, and text is written as itself except for the characters JSON must escape and those a
// YAML reader would refuse or take as a line break (see writeString).
namespace ProfileJson {

std::string write(const ProfileValue& value);
void writeTo(std::string& out, const ProfileValue& value);
void writeString(std::string& out, std::string_view text);

} // namespace ProfileJson
