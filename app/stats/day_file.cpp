#include "stats/day_file.h"

#include <QFile>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool syncToDisk(QFile& file) {
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

namespace DayFile {

std::optional<DayStats> read(const QString& path, const QString& date) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return std::nullopt;
    // The size may have changed since it was asked: never read more than the limit.
    const QByteArray text = file.read(maxSize + 1);
    if (text.size() > maxSize)
        return std::nullopt;
    auto day = DayStats::fromJson(text);
    if (day)
        day->date = date; // a date inside that differs from the name must not lead writes elsewhere
    return day;
}

bool writeFlushed(const QString& path, const QByteArray& data) {
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        return false;
    // A file left by an earlier attempt keeps its permissions when opened: set them again.
    const bool ok =
        file.setPermissions(ownerOnly) && file.write(data) == data.size() && file.flush() && syncToDisk(file);
    file.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

bool replace(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    return !error;
}

} // namespace DayFile
