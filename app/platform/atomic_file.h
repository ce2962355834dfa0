#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data` so that a crash at any moment leaves either the old
// content or the new one, never a torn file. The data goes to a temporary file beside the target,
// is flushed to disk and then renamed over it. The file is readable and writable by its owner alone
// (an existing file is tightened to that). Returns false (with `error` filled when given) when
// anything fails; the old file is then untouched.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);
