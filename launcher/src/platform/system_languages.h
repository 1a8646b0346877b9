// The languages the player's system is set to, best first, as the system names them
// ("de-DE", "pt_BR.UTF-8"). Windows: the user's preferred interface languages; elsewhere
// LC_ALL, LC_MESSAGES or LANG, the first one set and not empty, as gettext reads them.
// Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/launch_settings.h"

namespace kestrune {

std::vector<std::string> system_languages(const EnvironmentLookup& environment);

// The POSIX reading of the environment, on every system (tests).
std::vector<std::string> locale_environment_languages(const EnvironmentLookup& environment);

}  // namespace kestrune
