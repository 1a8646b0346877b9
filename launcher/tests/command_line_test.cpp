// Windows command-line quoting, checked against a reading of the parser rules the child's
// runtime applies (CommandLineToArgvW and the C runtime read arguments the same way).
#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace kestrune {
namespace {

// argv[0]: up to the next space or tab outside quotes, quotes only toggle.
// Later arguments: 2n backslashes before a quote give n and the quote toggles quoting;
// 2n+1 give n and a literal quote; other backslashes are literal; "" inside quotes is a
// literal quote.
std::vector<std::string> parse_like_windows(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string prog;
  bool quoted = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
    prog += s[i];
  }
  out.push_back(prog);
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"--host", "--host"},
      {"5888", "5888"},
      {"[::1]:7777", "[::1]:7777"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                  // no space: backslashes stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},        // trailing backslash doubled before the closing quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},          // two backslashes then a quote: five and the quote
      {"caf\u00e9 \u3000", "\"caf\u00e9 \u3000\""},  // non-ASCII passes through as UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

TEST(CommandLine, ChildReadsBackExactlyTheArguments) {
  std::vector<std::string> args = {"--join", "[::1]:7777", "", " ", "a b", "\"", "\\", "\\\"", "x\\\\", "a\\b c\\",
                                   "\"quoted\"", "end\\\\\\", "\t", "multi\nline", "\\\\server\\share"};
  std::string line = windows_command_line("C:\\Games\\Kestrune\\game.exe", args);
  auto back = parse_like_windows(line);
  ASSERT_EQ(back.size(), args.size() + 1) << line;
  EXPECT_EQ(back[0], "C:\\Games\\Kestrune\\game.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << "argument " << i << " in " << line;

  // A program path with spaces stays one word.
  EXPECT_EQ(parse_like_windows(windows_command_line("C:\\Program Files\\k\\game.exe", {}))[0],
            "C:\\Program Files\\k\\game.exe");
}

}  // namespace
}  // namespace kestrune
