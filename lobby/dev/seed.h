// Demo accounts for local runs (--seed): players who are already friends, with one
// pending request, a party and a running match, so every status shows. Startup thread.
#pragma once

#include <string_view>

#include "lobby.h"
#include "platform/error.h"

namespace kestrune::devlobby {

// Every demo account signs in with this password. Only ever used with --seed.
inline constexpr std::string_view kDemoPassword = "kestrune-demo";

Result<void> seed_demo(Lobby& lobby);

}  // namespace kestrune::devlobby
