// Choosing the language to speak from the player's preferences.
#include <algorithm>
#include <cctype>

#include "text/catalog.h"

namespace kestrune::text {
namespace {

// A preference as a tag of this program's form: "de_DE.UTF-8@euro" -> "de-DE", "EN-us" ->
// "en-US", "zh-hant-tw" -> "zh-Hant-TW"; "C" and "POSIX" (no language) -> "".
std::string normalized(std::string_view tag) {
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return {};
  std::string out;
  std::size_t part = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= tag.size(); ++i) {
    if (i < tag.size() && tag[i] != '_' && tag[i] != '-') continue;
    std::string p(tag.substr(start, i - start));
    start = i + 1;
    if (p.empty()) continue;
    for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (part > 0 && p.size() == 2) {
      for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (part > 0 && p.size() == 4) {
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    }
    if (part > 0) out += '-';
    out += p;
    ++part;
  }
  return out;
}

// Chinese is told apart by its script: Traditional for Taiwan, Hong Kong and Macao or when
// the tag says Hant, Simplified otherwise.
std::string chinese(const std::string& tag) {
  const bool traditional = tag.find("-Hant") != std::string::npos || tag.ends_with("-TW") ||
                           tag.ends_with("-HK") || tag.ends_with("-MO");
  return traditional ? "zh-TW" : "zh-CN";
}

}  // namespace

std::string choose_language(const std::vector<std::string>& preferred) {
  const auto spoken = available_languages();
  auto speaks = [&](const std::string& code) { return std::find(spoken.begin(), spoken.end(), code) != spoken.end(); };
  for (const auto& raw : preferred) {
    if (raw == kPseudo) return std::string(kPseudo);
    std::string tag = normalized(raw);
    if (tag.empty()) continue;
    const std::string lang = tag.substr(0, tag.find('-'));
    if (lang == "zh") tag = chinese(tag);
    if (speaks(tag)) return tag;
    if (speaks(lang)) return lang;
    for (const auto& code : spoken)
      if (code.substr(0, code.find('-')) == lang) return code;
  }
  return std::string(kEnglish);
}

}  // namespace kestrune::text
