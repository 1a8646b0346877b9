// The update job's message, and the update state LauncherApp holds. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "manifest/manifest.h"
#include "platform/channel.h"

namespace kestrune {

struct Checking {
  bool operator==(const Checking&) const = default;
};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const Downloading&) const = default;
};
struct Restarting {
  bool operator==(const Restarting&) const = default;
};
struct Ready {
  Manifest manifest;
  bool server_not_reached = false;  // an installed release is offered without the server
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string text;  // the outermost message of the error
  bool operator==(const Failed&) const = default;
};

using UpdateState = std::variant<Checking, Downloading, Restarting, Ready, Failed>;
using UpdateChannel = Channel<UpdateState>;

}  // namespace kestrune
