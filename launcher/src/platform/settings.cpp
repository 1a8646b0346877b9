#include <charconv>
#include <cmath>

#include "platform/process.h"
#include "platform/text.h"

namespace kestrune {

std::string address_setting(const char* name, std::string_view fallback) {
  if (auto value = environment_value(name); value && is_valid_utf8(*value)) return without_trailing_slashes(*value);
  return without_trailing_slashes(fallback);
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

Result<std::optional<float>> scale_setting(const char* name) {
  auto value = environment_value(name);
  if (!value) return std::optional<float>();
  if (auto scale = parse_scale(*value)) return scale;
  return fail(std::string(name) + " is not a number from 1 to 4");
}

}  // namespace kestrune
