#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>

// Test texts as plain literals (the build refuses implicit conversions from char strings).
inline QStringList list(std::initializer_list<const char*> items) {
    QStringList texts;
    for (const char* item : items)
        texts << QString::fromUtf8(item);
    return texts;
}
