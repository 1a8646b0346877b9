#include "platform/uninstall_entry.h"

#ifndef _WIN32

namespace kestrune {

// No installed-programs list to keep in step.
Result<bool> update_uninstall_entry(std::string_view, const std::filesystem::path&, const UninstallEntryValues&) {
  return false;
}

}  // namespace kestrune
#endif  // !_WIN32
