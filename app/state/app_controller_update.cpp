// The controller's side of the self-update.
#include "state/app_controller.h"

UpdateInstaller::Connection AppController::updateConnection() const {
    return UpdateInstaller::Connection{_state == VpnState::connected, _active.tun, _active.mixedPort};
}
