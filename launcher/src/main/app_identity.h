// The identity the desktop groups the launcher's window under: on Windows the
// AppUserModelID its installed shortcuts carry too, so a pinned shortcut and the running
// window are one taskbar button. GUI thread, before the first window.
#pragma once

namespace kestrune {

void claim_app_identity();

}  // namespace kestrune
