// The update job's message, and the update state LauncherApp holds. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "manifest/manifest.h"
#include "platform/channel.h"
#include "platform/error.h"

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
  bool release_refused = false;     // ...because the server's release failed its signature
  bool operator==(const Ready&) const = default;
};
struct Failed {
  Error error;  // the player is told its What; its chain went to the log
  // The release still installed, and as whole as before the run: the run failed before it
  // renamed any file. The player may play it meanwhile.
  std::optional<Manifest> installed;
  Failed() = default;
  explicit Failed(Error e) : error(std::move(e)) {}
  Failed(Error e, std::optional<Manifest> still_installed) : error(std::move(e)), installed(std::move(still_installed)) {}
  // A failure with no words of the catalog's: the text is shown as it stands.
  explicit Failed(std::string text) : error(std::move(text)) {}
  bool operator==(const Failed&) const = default;
};

using UpdateState = std::variant<Checking, Downloading, Restarting, Ready, Failed>;
using UpdateChannel = Channel<UpdateState>;

}  // namespace kestrune
