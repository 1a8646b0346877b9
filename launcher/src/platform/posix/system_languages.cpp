#include "platform/system_languages.h"

namespace kestrune {

std::vector<std::string> system_languages(const EnvironmentLookup& environment) {
  return locale_environment_languages(environment);
}

}  // namespace kestrune
