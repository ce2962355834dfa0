#pragma once

#include <string>

#include "profile/profile_value.h"

// The compact JSON form of a profile value: no white space, keys in their order, text other than
// the characters JSON must escape written as itself, numbers exactly as read. The core reads the
// result as YAML, so the non-finite floats are written as YAML's .inf, -.inf and .nan.
namespace ProfileJson {

std::string write(const ProfileValue& value);
void writeTo(std::string& out, const ProfileValue& value);
void writeString(std::string& out, std::string_view text);

} // namespace ProfileJson
