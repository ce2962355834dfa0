/*
 * Holds the process-wide table of page factories, one slot per ShellPage value, plus the sign-in
 * factory.
 */
#include "ui/page/screen_registry.h"

ScreenRegistry& ScreenRegistry::instance() {
    static ScreenRegistry registry;
    return registry;
}

void ScreenRegistry::setShellPage(ShellPage page, ShellPageFactory factory) {
    const int index = static_cast<int>(page);
    // An out-of-range page is ignored when set and gives an empty factory when read, so the
    // returned reference is always valid to test.
    if (index >= 0 && index < kShellPageCount)
        _pages[static_cast<size_t>(index)] = std::move(factory);
}

const ShellPageFactory& ScreenRegistry::shellPage(ShellPage page) const {
    static const ShellPageFactory none;
    const int index = static_cast<int>(page);
    if (index < 0 || index >= kShellPageCount)
        return none;
    return _pages[static_cast<size_t>(index)];
}
