#pragma once

#include <QString>

namespace Elevation {

// Whether this process may create a TUN adapter: administrator rights on Windows; on Linux an
// effective uid of 0 or the CAP_NET_ADMIN capability.
bool isElevated();

// From the text of /proc/self/status: the effective capability set holds CAP_NET_ADMIN.
bool statusHasNetAdmin(const QString& procStatus);

} // namespace Elevation
