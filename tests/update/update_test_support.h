#pragma once

#include "panel_test_support.h"

namespace update_test {

// How many requests for `path` the simulator has answered so far.
inline int requestsFor(panel_test::PanelSimulator& sim, const char* path) {
    const auto stats = sim.control(QStringLiteral("/sim/stats"));
    int count = 0;
    for (const auto& request : stats["requests"])
        count += request["path"] == path;
    return count;
}

} // namespace update_test
