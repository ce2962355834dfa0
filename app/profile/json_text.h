#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// The text form of a value read from one of the user's JSON files: a string as it is, other
// scalars as JSON, null (and absence) as the empty text.
inline QString jsonText(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}
