#pragma once

#include <QList>
#include <QString>

// Licence notices of the third-party assets the client ships, for an about or licences page.
struct LicenseNotice {
    QString package;
    QString text;
};

// Adds a notice; a second notice for the same package replaces the first.
void addLicenseNotice(const QString& package, const QString& text);
QList<LicenseNotice> licenseNotices();

// Start-up step: the bundled colour emoji font's licence notice, and on Windows the font itself
// (family "Twemoji Mozilla"); elsewhere the system's colour emoji font stands in for it.
void registerEmojiFont();
