/*
 * Keeps one process-wide list of license notices, at most one per package. addLicenseNotice fills
 * it, and licenseNotices returns a copy. registerEmojiFont adds the notice for the bundled emoji
 * font and, on Windows, loads that font from resources.
 */
#include "ui/license_notices.h"

#include <QFile>
#include <QFontDatabase>

namespace {

// A function-local static, built on first use, so registration works from any start-up code.
QList<LicenseNotice>& notices() {
    static QList<LicenseNotice> list;
    return list;
}

} // namespace

// A repeated package replaces its text in place and keeps its first position.
void addLicenseNotice(const QString& package, const QString& text) {
    for (LicenseNotice& notice : notices()) {
        if (notice.package == package) {
            notice.text = text;
            return;
        }
    }
    notices().append({package, text});
}

QList<LicenseNotice> licenseNotices() {
    return notices();
}

void registerEmojiFont() {
    QString text = QStringLiteral(
        "Twemoji graphics by Twitter, Inc. and other contributors, licensed under Creative Commons "
        "Attribution 4.0 International (CC BY 4.0), https://creativecommons.org/licenses/by/4.0/.\n"
        "Colour font \"Twemoji Mozilla\" built by Mozilla's twemoji-colr (Mozilla Public License 2.0) and "
        "packaged as twemoji-colr-font; the font file is licensed under the SIL Open Font License 1.1.\n\n");
    QFile license(QStringLiteral(":/fonts/LICENSE.twemoji.md"));
    // If the resource cannot be opened, the notice keeps only the fixed preamble.
    if (license.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(license.readAll());
    addLicenseNotice(QStringLiteral("Twemoji"), text);
#ifdef Q_OS_WIN
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Twemoji.Mozilla.ttf"));
#endif
}
