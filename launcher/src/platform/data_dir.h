// The launcher's per-user data directory. GUI thread (construction) and tests.
#pragma once

#include <filesystem>

#include "platform/error.h"
#include "platform/launch_settings.h"

namespace kestrune {

// Where the data directory is, without creating it. Windows: the local application-data
// known folder + "kestrune\data" (the roaming folder must exist too; no variable is read).
// Elsewhere: $XDG_DATA_HOME/kestrune, else $HOME/.local/share/kestrune, from `environment`.
// Fails with "this system has no home directory".
Result<std::filesystem::path> locate_data_dir(const EnvironmentLookup& environment);

// Locates and creates the directory with its parents; fails with "could not create " + path
// and the system's error as the cause.
Result<std::filesystem::path> ensure_data_dir(const EnvironmentLookup& environment);

}  // namespace kestrune
