#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data` so that a crash at any moment leaves either the old
// content or the new one, never a torn file. The data goes to a new temporary file beside the
// target, with a name of its own that no existing file or link can stand in for, is flushed to disk
// and then renamed over the target. The file is readable and writable by its owner alone. A link
// in the target's place is replaced, never followed. Returns false (with `error` filled when given)
// when anything fails; the old file is then untouched and no temporary file is left.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The same for a copy of the file `source` (read in pieces, so a large file never sits in memory
// whole).
bool copyFileAtomically(const QString& source, const QString& path, QString* error = nullptr);
