// The entry a per-user Windows install leaves in the player's installed-programs list
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<name>), kept in step with the
// launcher once it has updated itself. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrune {

// The installer's entry for the launcher.
inline constexpr std::string_view kUninstallEntryName = "Kestrune";

// What the entry is to show: the installed release's version, and the size of the program
// folder plus the installed game.
struct UninstallEntryValues {
  std::string version;
  std::uint64_t size_bytes = 0;
};

// Bytes of the regular files in a program folder (and its folders), less the kept old
// program a self-update leaves ("*.old"); what cannot be read counts as nothing.
std::uint64_t program_folder_bytes(const std::filesystem::path& folder);

// When the entry `name` exists and its InstallLocation is `program_folder`, writes
// DisplayVersion and EstimatedSize (KiB, rounded up) where they differ, and returns true.
// No entry, or one that names another folder, changes nothing and returns false (always
// on systems without such a list). The error's message is the system's text.
Result<bool> update_uninstall_entry(std::string_view name, const std::filesystem::path& program_folder,
                                    const UninstallEntryValues& values);

}  // namespace kestrune
