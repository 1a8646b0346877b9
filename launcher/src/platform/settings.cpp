#include "platform/process.h"
#include "platform/text.h"

namespace kestrune {

std::string address_setting(const char* name, std::string_view fallback) {
  if (auto value = environment_value(name); value && is_valid_utf8(*value)) return without_trailing_slashes(*value);
  return without_trailing_slashes(fallback);
}

}  // namespace kestrune
