#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/core_names.h"
#include "profile/group_info.h"
#include "profile/landing_node.h"

// Which copy of the cached subscription a file was made from: its size and a hash of its bytes. A
// missing file has size -1.
struct ProfileStamp {
    qint64 size = -1;
    quint64 hash = 0;

    static ProfileStamp of(QByteArrayView bytes);
    // None when the file is missing or cannot be read.
    static ProfileStamp ofFile(const QString& path);
    bool operator==(const ProfileStamp&) const = default;
};

// The node and group lists of the cached subscription with the user's landing nodes placed, as a
// build of the runtime profile gives them.
struct ProfileLists {
    QString mainGroup{CoreNames::global};
    QStringList nodes;
    QList<GroupInfo> groups;

    bool operator==(const ProfileLists&) const = default;
};

// "profile-lists.json" beside the cached subscription: its lists, so that a start-up shows them
// without reading the whole subscription. The file names the copy of the subscription and the
// landing nodes it was made from; read against any other copy, or damaged, it is not used (the
// subscription is read instead). Group members that are nodes are stored as their place in the
// node list.
namespace ProfileListsFile {

inline const QString fileName = QStringLiteral("profile-lists.json");

// What the landing nodes add to the lists, as a short text: equal for equal landing nodes.
QString landingKey(const QList<LandingNode>& landingNodes);

QByteArray encode(const ProfileLists& lists, const ProfileStamp& profile, const QString& landingKey);
// None when the text is not such a file, or was made from another copy or other landing nodes.
std::optional<ProfileLists> decode(const QByteArray& text, const ProfileStamp& profile,
                                   const QString& landingKey);

// Replaces the file atomically; false (with `error`) when it cannot be written.
bool save(const QString& path, const ProfileLists& lists, const ProfileStamp& profile,
          const QString& landingKey, QString* error = nullptr);
// The lists of the file at `path` when it was made from the subscription at `profilePath` as it is
// now and from these landing nodes; none otherwise (also when either file is missing). Reads the
// subscription's bytes, never parses them.
std::optional<ProfileLists> load(const QString& path, const QString& profilePath, const QString& landingKey);

} // namespace ProfileListsFile
