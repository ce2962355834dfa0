/*
 * Reads and writes the user's list files as one JSON array each, and turns single values of their
 * objects into text.
 */
#include "profile/json_file.h"

#include <QFile>
#include <QFileInfo>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/json_reader.h"

namespace JsonFile {

std::optional<nlohmann::ordered_json> readArray(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto json = JsonReader::parse<nlohmann::ordered_json>(file.readAll());
    if (!json || !json->is_array())
        return std::nullopt;
    return json;
}

void writeArray(const QString& path, const nlohmann::ordered_json& array) {
    QString error;
    // The dump is compact; a write error is reported behind the file name, not the whole path.
    if (!writeFileAtomically(path, QByteArray::fromStdString(array.dump()), &error))
        throw KarviException(QFileInfo(path).fileName() + QStringLiteral(": ") + error);
}

QString text(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Numbers and booleans come back as JSON text, so 8388 gives "8388".
    return QString::fromStdString(it->dump());
}

} // namespace JsonFile
