#include "platform/data_dir.h"

// windows.h first: the known-folder headers build on its macros.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

namespace kestrune {

namespace {
// The known folder's path, or nothing when this user has none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
  CoTaskMemFree(raw);
  return out;
}
}  // namespace

Result<std::filesystem::path> locate_data_dir(const EnvironmentLookup&) {
  auto local = known_folder(FOLDERID_LocalAppData);
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  if (!local || !roaming) return fail("this system has no home directory");
  return *local / "kestrune" / "data";
}

}  // namespace kestrune
