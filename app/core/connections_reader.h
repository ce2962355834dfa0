#pragma once

#include <QByteArray>

#include "core/clash_api.h"

// The records of a "/connections" reply, read in one pass; raises ControllerException for a body
// that is not readable JSON.
ConnectionsSnapshot readConnections(const QByteArray& body);
