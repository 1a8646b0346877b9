// The pseudo-language: English made about 40 % longer, in accented letters, so a layout
// test sees every text grow as translations do and sees a text left untranslated.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::text {

// "[Ŝíĝñ íñ ēļō]": each ASCII letter accented, "{placeholders}" and "{{" kept as they are,
// letters added before the closing bracket until the text is at least 40 % longer (in
// characters) than the English; upper case stays upper case.
std::string pseudo_text(std::string_view english);

}  // namespace kestrune::text
