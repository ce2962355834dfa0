/*
 * Keeps one process-wide list of third-party licence notices. The list starts with the icon set's
 * notice and grows through addLicenseNotice. registerEmojiFont is one caller; it also loads the
 * emoji font on Windows. licenseNotices hands out a copy of the list.
 */
#include "ui/account/license_notices.h"

#include <QFile>
#include <QFontDatabase>

namespace {

// The Fluent icons are always compiled in, so their notice is in the list from the start. Their npm
// package names its licence in package.json only (the build checks that it is MIT) and ships no
// licence file: the text is the MIT licence of the icons' repository.
LicenseNotice fluentIconsNotice() {
    return {
        QStringLiteral("Fluent System Icons"),
        QStringLiteral(
            "Fluent System Icons (npm package @fluentui/svg-icons), "
            "https://github.com/microsoft/fluentui-system-icons\n\n"
            "MIT License\n\n"
            "Copyright (c) 2020 Microsoft Corporation\n\n"
            "Permission is hereby granted, free of charge, to any person obtaining a copy of this software "
            "and associated documentation files (the \"Software\"), to deal in the Software without "
            "restriction, including without limitation the rights to use, copy, modify, merge, publish, "
            "distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the "
            "Software is furnished to do so, subject to the following conditions:\n\n"
            "The above copyright notice and this permission notice shall be included in all copies or "
            "substantial portions of the Software.\n\n"
            "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
            "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
            "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR "
            "ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, "
            "ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE "
            "SOFTWARE.\n")};
}

QList<LicenseNotice>& notices() {
    // The function-local static is created on first use, so the icon notice is already in place
    // before any other notice is added or the list is read.
    static QList<LicenseNotice> list{fluentIconsNotice()};
    return list;
}

} // namespace

void addLicenseNotice(const QString& package, const QString& text) {
    // Matching is by exact package name. A replaced notice keeps its position, and new packages go
    // to the end in the order they are added.
    for (LicenseNotice& notice : notices()) {
        if (notice.package == package) {
            notice.text = text;
            return;
        }
    }
    notices().append({package, text});
}

QList<LicenseNotice> licenseNotices() {
    // A copy is returned, so callers can hold it while the list changes.
    return notices();
}

void registerEmojiFont() {
    QString text = QStringLiteral(
        "Twemoji graphics by Twitter, Inc. and other contributors, licensed under Creative Commons "
        "Attribution 4.0 International (CC BY 4.0), https://creativecommons.org/licenses/by/4.0/.\n"
        "Colour font \"Twemoji Mozilla\" built by Mozilla's twemoji-colr (Mozilla Public License 2.0) and "
        "packaged as twemoji-colr-font; the font file is licensed under the SIL Open Font License 1.1.\n\n");
    QFile license(QStringLiteral(":/fonts/LICENSE.twemoji.md"));
    // If the licence resource cannot be opened, only the attribution paragraph above is
    // registered.
    if (license.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(license.readAll());
    addLicenseNotice(QStringLiteral("Twemoji"), text);
#ifdef Q_OS_WIN
    // On other systems no font file is registered, only the notice.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Twemoji.Mozilla.ttf"));
#endif
}
