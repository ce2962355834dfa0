#include "is_user_an_admin.h"

#include <windows.h>

namespace karvi_win32 {

bool isUserAnAdmin() {
    using IsUserAnAdminFn = BOOL(WINAPI*)();
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    // Without the function the connect is attempted anyway: the core reports a TUN failure itself.
    if (!shell32)
        return true;
    auto fn =
        reinterpret_cast<IsUserAnAdminFn>(reinterpret_cast<void*>(GetProcAddress(shell32, "IsUserAnAdmin")));
    const bool admin = !fn || fn() != FALSE;
    FreeLibrary(shell32);
    return admin;
}

} // namespace karvi_win32
