/*
 * Keeps one process-wide set of page factories. setShellPage ignores an index outside 0 to
 * kPageCount - 1, and shellPage returns an empty factory for such an index.
 */
#include "ui/screen_registry.h"

ScreenRegistry& ScreenRegistry::instance() {
    static ScreenRegistry registry;
    return registry;
}

void ScreenRegistry::setShellPage(int index, ShellPageFactory factory) {
    if (index >= 0 && index < kPageCount)
        _pages[static_cast<size_t>(index)] = std::move(factory);
}

const ShellPageFactory& ScreenRegistry::shellPage(int index) const {
    static const ShellPageFactory none;
    if (index < 0 || index >= kPageCount)
        return none;
    return _pages[static_cast<size_t>(index)];
}
