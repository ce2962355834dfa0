#pragma once

#include <QString>

// A fresh bearer secret for the core's REST controller: 16 bytes from the system's secure random
// source as 32 lower-case hexadecimal digits.
QString newControllerSecret();
