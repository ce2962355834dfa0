#pragma once

#include <qcoro/qcorotask.h>

// Loopback port checks for the core's REST controller and the local proxy port.
namespace Ports {

// The controller port used whenever it is free.
constexpr int defaultControllerPort = 9689;

// True when a listening TCP socket can be opened (and is closed again at once) on 127.0.0.1:port.
QCoro::Task<bool> canBind(int port);

// 9689 when it is free, else a port the system assigns; 9689 anyway when even that fails (the core's
// start then reports the busy port).
QCoro::Task<int> pickControllerPort();

} // namespace Ports
