#include "platform/launch_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_languages.h"
#include "platform/text.h"

namespace kestrune {
namespace {

std::string address(const EnvironmentLookup& environment, std::string_view name, std::string_view fallback) {
  if (auto value = environment(name); value && is_valid_utf8(*value)) return without_trailing_slashes(*value);
  return without_trailing_slashes(fallback);
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](std::string_view name) { return environment_value(std::string(name).c_str()); };
}

LaunchDefaults LaunchDefaults::of_build() { return {KESTRUNE_DEFAULT_LOBBY_URL, KESTRUNE_DEFAULT_UPDATE_URL}; }

LaunchSettings read_launch_settings(const EnvironmentLookup& environment, std::vector<std::string> args,
                                    const LaunchDefaults& defaults, const SystemLanguages& languages) {
  LaunchSettings s;
  s.lobby_url = address(environment, "KESTRUNE_LOBBY_URL", defaults.lobby_url);
  if (auto value = environment("KESTRUNE_UPDATE_URL"); value && is_valid_utf8(*value)) {
    s.update_url = without_trailing_slashes(*value);
  } else {
    auto bases = split_unicode_space(defaults.update_url);
    for (auto& b : bases) b = without_trailing_slashes(b);
    if (!bases.empty()) s.update_url = bases.front();
    s.update_mirrors.assign(bases.size() > 1 ? bases.begin() + 1 : bases.end(), bases.end());
  }
  if (auto extra = environment("KESTRUNE_GAME_ARGS"); extra && is_valid_utf8(*extra))
    s.game_args = split_unicode_space(*extra);
  s.shot = parse_shot_option(args);
  if (auto scale = environment("KESTRUNE_SCALE")) {
    s.scale = parse_scale(*scale);
    if (!s.scale) s.scale_refused = "KESTRUNE_SCALE is not a number from 1 to 4";
  }
  s.program_args = std::move(args);
  if (auto chosen = environment("KESTRUNE_LANGUAGE"); chosen && is_valid_utf8(*chosen)) {
    std::string list = *chosen;
    for (auto& c : list)
      if (c == ':' || c == ',') c = ' ';
    for (auto& tag : split_unicode_space(list)) s.languages.push_back(std::move(tag));
  }
  for (auto& tag : languages ? languages(environment) : system_languages(environment))
    s.languages.push_back(std::move(tag));
  return s;
}

std::optional<ShotOption> parse_shot_option(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--shot");
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  std::string_view text = *std::next(it);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0.0f) return std::nullopt;
  ShotOption opt;
  const double wait = std::min(static_cast<double>(seconds), std::chrono::duration<double>(kMaxShotDelay).count());
  opt.delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(wait * 1e9)));
  auto path_it = std::next(it, 2);
  if (path_it != args.end() && path_it->rfind("--", 0) != 0) {
    opt.path = path_from_utf8(*path_it);
  } else {
    opt.path = kDefaultShotName;
  }
  return opt;
}

std::optional<float> parse_scale(std::string_view text) {
  const std::string trimmed = trim_unicode_space(text);
  float value = 0.0f;
  const char* end = trimmed.data() + trimmed.size();
  auto [stop, ec] = std::from_chars(trimmed.data(), end, value, std::chars_format::fixed);
  if (trimmed.empty() || ec != std::errc() || stop != end) return std::nullopt;
  if (!std::isfinite(value) || value < kMinScale || value > kMaxScale) return std::nullopt;
  return value;
}

}  // namespace kestrune
