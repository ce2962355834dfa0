// The secret guarding the core's REST controller, made anew at each connect.
#include <QDir>

#include "core/core_manager.h"
#include "platform/atomic_file.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"

QCoro::Task<void> AppController::_rotateControllerSecret() {
    _controllerSecret = ProfilePatcher::newControllerSecret();
    QString error;
    // The core reads the secret from the runtime profile; this copy is for the user's own tools.
    if (!writeFileAtomically(QDir(_dataDir).filePath(QStringLiteral("controller.key")),
                             _controllerSecret.toUtf8(), &error))
        throw CoreException(QStringLiteral("controller.key: ") + error);
    co_return;
}
