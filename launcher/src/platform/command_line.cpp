#include "platform/command_line.h"

namespace kestrune {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes then a quote read back as n backslashes and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes not followed by a quote are taken literally.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out = "\"";
  out += program;
  out += '"';
  for (const auto& a : args) {
    out += ' ';
    out += quote_windows_argument(a);
  }
  return out;
}

}  // namespace kestrune
