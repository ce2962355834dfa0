#pragma once

#include <QString>
#include <QStringList>

// One named proxy group of the runtime profile.
struct GroupInfo {
    QString name;
    QString type = QStringLiteral("select"); // "select" when the group has no type
    QStringList members;                     // its proxies, after patching

    bool operator==(const GroupInfo&) const = default;
};
