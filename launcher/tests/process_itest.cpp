// Child processes for real: the arguments a child is started with arrive exactly as they
// were given (on Windows through the command-line quoting and CommandLineToArgvW), and
// exit codes come back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "programs/record_arguments.h"
#include "support/scratch_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif

// A copy of the update probe, marked so that it only records its arguments.
struct Recorder {
  test::ScratchDir scratch{"kestrune-process"};
  const fs::path& dir = scratch.path();
  fs::path program;
  Recorder() {
    auto self = running_program_path();
    auto probe = read_file(self.value().parent_path() / (std::string("kestrune-update-probe") + kExe));
    program = dir / path_from_utf8(std::string("recorder \xc3\xa9") + kExe);  // a space and a non-ASCII name
    if (probe) (void)write_file_whole(program, *probe + kRecordArgumentsMarker, 0755);
  }
  std::string recorded() {
    fs::path out = program;
    out += ".args";
    return read_file(out).value_or("<nothing recorded>");
  }
};

TEST(Process, ArgumentsArriveExactly) {
  Recorder rec;
  ASSERT_TRUE(fs::exists(rec.program));
  const std::vector<std::string> args = {
      "plain",       "",           "two words",      "tab\there",        "quote\"inside",
      "\"quoted\"",  "back\\slash", "trailing\\",     "trailing\\\\",     "\\\"",
      "a\\\\\"b",    "--k=\"x y\"", "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac", "%PATH%", "^&|<>",
  };
  auto child = spawn_process({rec.program, args, std::nullopt});
  ASSERT_TRUE(child) << child.error().chain();
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().chain();
  EXPECT_EQ(*code, 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(rec.recorded(), expected);
}

TEST(Process, ExitCodesComeBackAndAMissingProgramFails) {
  Recorder rec;
  // The probe without --data-dir prints its usage and ends with 2.
  auto probe = running_program_path().value().parent_path() / (std::string("kestrune-update-probe") + kExe);
  auto child = spawn_process({probe, {}, rec.dir});
  ASSERT_TRUE(child) << child.error().chain();
  EXPECT_EQ(child->wait().value_or(-1), 2);
  EXPECT_TRUE(child->has_exited());
  EXPECT_EQ(child->wait().value_or(-1), 2);  // the stored code

  auto missing = spawn_process({rec.dir / "no-such-program", {}, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace
}  // namespace kestrune
