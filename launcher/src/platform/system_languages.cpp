#include "platform/system_languages.h"

namespace kestrune {

std::vector<std::string> locale_environment_languages(const EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); value && !value->empty()) return {*value};
  }
  return {};
}

}  // namespace kestrune
