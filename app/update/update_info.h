#pragma once

#include <QString>

#include "platform/errors.h"

// An update offered by the manifest.
struct UpdateInfo {
    QString version;        // as the manifest gives it, trimmed ("1.0.19", "v1.0.19")
    QString url;            // the installer's download URL, parsed and written back
    QString notes;          // release notes, "" when absent
    bool mandatory = false; // the manifest's lowest allowed version is newer than this client
};

// A failure of the update check or of the installer download and checks; its text is the message.
class UpdateException : public KarviException {
public:
    using KarviException::KarviException;
};
