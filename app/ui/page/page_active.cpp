/*
 * Tracks whether a shell page is on screen, with lookups that walk up the widget tree to the
 * nearest tracker.
 */
#include "ui/page/page_active.h"

#include <QWidget>

PageActive::PageActive(QWidget* host, bool active)
    : QObject(host)
    , _active(active) {
    setObjectName(QStringLiteral("PageActive"));
}

void PageActive::setActive(bool active) {
    // A repeated value emits nothing, so listeners see only real changes.
    if (active == _active)
        return;
    _active = active;
    emit activeChanged(active);
}

PageActive* PageActive::nearest(const QWidget* context) {
    // The walk starts at `context` itself and searches only direct children of each ancestor, so a
    // tracker deeper in a sibling subtree is never found.
    for (const QWidget* widget = context; widget; widget = widget->parentWidget())
        if (auto* found = widget->findChild<PageActive*>(QString(), Qt::FindDirectChildrenOnly))
            return found;
    return nullptr;
}

bool PageActive::read(const QWidget* context) {
    const PageActive* found = nearest(context);
    return found ? found->active() : true;
}

bool PageActive::of(QWidget* context, std::function<void(bool)> onChange) {
    PageActive* found = nearest(context);
    if (!found)
        return true;
    connect(found, &PageActive::activeChanged, context, std::move(onChange));
    return found->active();
}
