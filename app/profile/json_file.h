#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The user's list files (custom rules, landing nodes): one compact JSON array, written whole.
namespace JsonFile {

// The array in the file; none when the file is missing, unreadable, not JSON or not an array.
std::optional<nlohmann::ordered_json> readArray(const QString& path);
// Replaces the file atomically; throws KarviException naming the file when it cannot be written.
void writeArray(const QString& path, const nlohmann::ordered_json& array);

// The text form of a value of one of these files: a string as it is, other scalars as JSON, null
// and absence as the empty text.
QString text(const nlohmann::ordered_json& object, const char* key);

} // namespace JsonFile
