#include "style/system_fonts.h"

// windows.h first: the known-folder headers build on its macros.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <system_error>

namespace kestrune::ui {
namespace {

std::filesystem::path font_folder() {
  PWSTR raw = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &raw)) && raw) out = raw;
  CoTaskMemFree(raw);
  return out;
}

struct Candidate {
  const wchar_t* file;
  int index;
  LANGID language;  // the primary language whose forms it draws; 0 for none in particular
};

// The UI fonts Windows installs for East Asian text, then broader ones for other scripts.
// Within the East Asian group the reader's own language goes first, since Han characters
// take different forms in Chinese, Japanese and Korean fonts.
const Candidate kCandidates[] = {
    {L"msyh.ttc", 0, LANG_CHINESE},     // Microsoft YaHei (simplified Chinese)
    {L"msjh.ttc", 0, LANG_CHINESE},     // Microsoft JhengHei (traditional Chinese)
    {L"YuGothM.ttc", 0, LANG_JAPANESE}, // Yu Gothic
    {L"meiryo.ttc", 0, LANG_JAPANESE},
    {L"msgothic.ttc", 0, LANG_JAPANESE},
    {L"malgun.ttf", 0, LANG_KOREAN},    // Malgun Gothic
    {L"simsun.ttc", 0, LANG_CHINESE},
    {L"segoeui.ttf", 0, 0},             // Latin, Greek and Cyrillic beyond the embedded face
    {L"Nirmala.ttf", 0, 0},             // Indic scripts
    {L"LeelawUI.ttf", 0, 0},            // Thai, Lao, Khmer
    {L"ebrima.ttf", 0, 0},              // African scripts
    {L"seguisym.ttf", 0, 0},            // symbols
    {L"seguiemj.ttf", 0, 0},            // emoji (drawn from its outlines, in one colour)
    {L"arialuni.ttf", 0, 0},
};

}  // namespace

std::vector<FontFile> fallback_font_files(const std::vector<char32_t>& missing) {
  std::vector<FontFile> out;
  if (missing.empty()) return out;
  const std::filesystem::path folder = font_folder();
  if (folder.empty()) return out;

  const LANGID own = PRIMARYLANGID(GetUserDefaultUILanguage());
  std::vector<const Candidate*> order;
  for (const Candidate& c : kCandidates) order.push_back(&c);
  std::stable_partition(order.begin(), order.end(),
                        [own](const Candidate* c) { return c->language != 0 && c->language == own; });
  for (const Candidate* c : order) {
    std::error_code ec;
    std::filesystem::path path = folder / c->file;
    if (std::filesystem::is_regular_file(path, ec)) out.push_back({path, c->index});
  }
  return out;
}

}  // namespace kestrune::ui
