// The launcher's settings: the five environment variables and the command line, read once
// at start-up (by the program's entry, on the GUI thread) from an injected lookup, then
// handed down by value to whatever needs a piece. Pure functions; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// An environment as the settings readers see it: a variable's value by name, nothing when
// it is unset. The program passes process_environment(); tests pass a table.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup process_environment();  // environment_value

inline constexpr const char* kDefaultShotName = "kestrune-shot.png";

// Longer delays wait this long (about 31 years): the window simply stays open, where an
// unclamped count of nanoseconds would overflow and shoot at once.
inline constexpr std::chrono::seconds kMaxShotDelay{1'000'000'000};

// The display's scale in pixels per point that KESTRUNE_SCALE may force.
inline constexpr float kMinScale = 1.0f, kMaxScale = 4.0f;

// "--shot SECONDS [PATH]": take a picture of the window after the delay, then close.
struct ShotOption {
  std::chrono::nanoseconds delay{0};
  std::filesystem::path path;
  bool operator==(const ShotOption&) const = default;
};

// Where the two server addresses point when their variable is unset or unusable.
struct LaunchDefaults {
  std::string lobby_url;
  std::string update_url;  // one address, or several separated by spaces (the first, then mirrors)
  // The build's deployment configuration (KESTRUNE_DEFAULT_LOBBY_URL, KESTRUNE_DEFAULT_UPDATE_URL).
  static LaunchDefaults of_build();
};

struct LaunchSettings {
  std::string lobby_url;                  // KESTRUNE_LOBBY_URL; without trailing "/"
  std::string update_url;                 // KESTRUNE_UPDATE_URL; without trailing "/"
  // The build's further release addresses, tried after update_url; none when
  // KESTRUNE_UPDATE_URL is set, which overrides them all.
  std::vector<std::string> update_mirrors;
  std::vector<std::string> game_args;     // KESTRUNE_GAME_ARGS, split at runs of Unicode white space
  std::optional<ShotOption> shot;         // --shot
  std::optional<float> scale;             // KESTRUNE_SCALE, from 1 to 4; else the display's own
  std::string scale_refused;              // why a KESTRUNE_SCALE that is set was not taken
  std::vector<std::string> program_args;  // the command line without the program name
  // The languages to speak, best first: KESTRUNE_LANGUAGE (a tag, or several separated by
  // ':' or ','), then the system's (platform/system_languages.h). The window speaks the first
  // it has a catalog for, else English.
  std::vector<std::string> languages;
  bool operator==(const LaunchSettings&) const = default;
};

// Reads every setting once. An address variable that is set and is well-formed UTF-8 wins
// over the default; a game-arguments value that is not well-formed UTF-8 adds nothing.
// No quoting is interpreted.
// The system's languages come from `system_languages` (the program's: the system's own).
using SystemLanguages = std::function<std::vector<std::string>(const EnvironmentLookup&)>;
LaunchSettings read_launch_settings(const EnvironmentLookup& environment, std::vector<std::string> args,
                                    const LaunchDefaults& defaults = LaunchDefaults::of_build(),
                                    const SystemLanguages& system_languages = {});

// The first argument equal to "--shot" (the program name already removed), then a
// finite delay of at least 0 seconds read as a 32-bit float (at most kMaxShotDelay), then
// PATH when the next argument does not start with "--". Anything else: no screenshot.
std::optional<ShotOption> parse_shot_option(const std::vector<std::string>& args);

// A scale setting's text: a decimal number from 1 to 4, white space around it allowed.
std::optional<float> parse_scale(std::string_view text);

}  // namespace kestrune
