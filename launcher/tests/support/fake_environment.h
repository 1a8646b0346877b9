// An environment for the settings readers that is a table, so tests never change the
// process's own. Test thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_settings.h"

namespace kestrune::test {

// The variables of `vars` and no others.
inline EnvironmentLookup fake_environment(std::map<std::string, std::string, std::less<>> vars = {}) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace kestrune::test
