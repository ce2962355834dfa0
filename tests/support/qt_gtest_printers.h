/*
 * Overloads found by GoogleTest's printer lookup, so failed assertions show Qt strings and lists
 * as quoted text instead of raw bytes.
 */
#pragma once

// Readable GoogleTest failure messages for Qt values. Force-included into every test source.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}

// Output is cut to the first 2000 bytes, and an ellipsis follows the closing quote only when the
// array was longer.
inline void PrintTo(const QByteArray& value, std::ostream* os) {
    *os << '"' << value.left(2000).toStdString() << (value.size() > 2000 ? "\"..." : "\"");
}

inline void PrintTo(const QStringList& value, std::ostream* os) {
    *os << '[';
    // `i` is 0 only for the first item, so separators fall between items: {a, b} prints ["a",
    // "b"].
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << ']';
}
