#include "main/app_identity.h"

#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "platform/log.h"

namespace kestrune {

void claim_app_identity() {
  const HRESULT r = ::SetCurrentProcessExplicitAppUserModelID(L"" KESTRUNE_APP_USER_MODEL_ID);
  if (FAILED(r)) log_line("could not set the launcher's application id (error " + std::to_string(r) + ")");
}

}  // namespace kestrune
