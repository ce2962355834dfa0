/*
 * Turns SVG outlines stored as Qt resources into single-colour QIcons, and maps icon-font code
 * points to their names. fluentIcon checks the name with hasFluentIcon, loads the SVG once, and
 * has tinted draw one recoloured pixmap per display scale. fluentIconForCodePoint only returns a
 * name, which callers then pass to fluentIcon.
 */
#include "ui/theme/fluent_icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Icons are looked up as :/icons/<name>.svg, so `name` must match the file's base name exactly.
QString resourcePath(const QString& name) {
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

// Allocates size × scale device pixels and sets the device pixel ratio, so the pixmap still
// measures `size` logical pixels: size 20 at scale 1.5 gives a 30×30 pixmap drawn at 20×20. The
// transparent fill leaves alpha only where the outline is drawn, which the SourceIn pass relies
// on.
QPixmap tinted(QSvgRenderer& renderer, const QColor& color, int size, qreal scale) {
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // Keep the outline's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    return pixmap;
}

} // namespace

QIcon fluentIcon(const QString& name, const QColor& color, int size) {
    if (!hasFluentIcon(name))
        return {};
    QSvgRenderer renderer(resourcePath(name));
    // An SVG that exists but does not parse also gives a null icon.
    if (!renderer.isValid())
        return {};
    QIcon icon;
    // With one pixmap per scale, QIcon can choose the closest match on 100%, 150% and 200%
    // displays instead of stretching a single bitmap.
    for (qreal scale : {1.0, 1.5, 2.0})
        icon.addPixmap(tinted(renderer, color, size, scale));
    return icon;
}

bool hasFluentIcon(const QString& name) {
    // An empty name is rejected before the resource system is asked.
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QString fluentIconForCodePoint(char32_t codePoint) {
    // The MDL2 glyphs the screens name, by meaning.
    static const QHash<char32_t, QString> icons{
        {0xE80F, QStringLiteral("home")},
        {0xF29F, QStringLiteral("globe")},
        {0xF291, QStringLiteral("stack")},
        {0xE71C, QStringLiteral("filter")},
        {0xE71B, QStringLiteral("link")},
        {0xE895, QStringLiteral("arrow_sync")},
        {0xE999, QStringLiteral("data_bar_vertical")},
        {0xE77B, QStringLiteral("person")},
        {0xE95B, QStringLiteral("headset")},
        {0xE8C8, QStringLiteral("copy")},
        {0xE711, QStringLiteral("dismiss")},
        {0xE72C, QStringLiteral("arrow_clockwise")},
        {0xE73E, QStringLiteral("checkmark_circle")},
        {0xE783, QStringLiteral("error_circle")},
        {0xE946, QStringLiteral("info")},
        {0xE76C, QStringLiteral("chevron_right")},
        {0xE74A, QStringLiteral("arrow_up")},
        {0xE74B, QStringLiteral("arrow_down")},
        {0xE7E8, QStringLiteral("power")},
        {0xEA18, QStringLiteral("shield")},
        {0xE945, QStringLiteral("flash")},
        {0xE715, QStringLiteral("mail")},
        {0xE72E, QStringLiteral("lock_closed")},
        {0xE7B3, QStringLiteral("eye")},
        {0xED1A, QStringLiteral("eye_off")},
        {0xE721, QStringLiteral("search")},
        {0xE710, QStringLiteral("add")},
        {0xE74D, QStringLiteral("delete")},
        {0xE70F, QStringLiteral("edit")},
        {0xE713, QStringLiteral("settings")},
        {0xF3B1, QStringLiteral("sign_out")},
        {0xE916, QStringLiteral("timer")},
        {0xE81C, QStringLiteral("history")},
        {0xE777, QStringLiteral("arrow_sync_circle")},
        {0xF0E3, QStringLiteral("stethoscope")},
        {0xF302, QStringLiteral("plug_connected")},
        {0xE765, QStringLiteral("keyboard")},
        {0xE7B2, QStringLiteral("local_language")},
        {0xEC26, QStringLiteral("router")},
        {0xEA6C, QStringLiteral("phone_laptop")},
        {0xE8AF, QStringLiteral("arrow_routing")},
        {0xE774, QStringLiteral("globe")},
        {0xE894, QStringLiteral("dismiss")},
        {0xE8A7, QStringLiteral("open")},
    };
    // QHash::value gives an empty QString for a code point that is not listed.
    return icons.value(codePoint);
}
