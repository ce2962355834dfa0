#pragma once

#include <QList>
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

// The readable records of a list file (T::fromJson skips the others); none as for readArray.
template <typename T> std::optional<QList<T>> readList(const QString& path) {
    const auto array = readArray(path);
    if (!array)
        return std::nullopt;
    QList<T> items;
    for (const auto& object : *array)
        if (auto item = T::fromJson(object))
            items << *item;
    return items;
}

// Writes the records with T::toJson as one array, replacing the file.
template <typename T> void writeList(const QString& path, const QList<T>& items) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items)
        array.push_back(item.toJson());
    writeArray(path, array);
}

} // namespace JsonFile
