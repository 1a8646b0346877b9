// A windowless stand-in for the launcher in process tests: runs the update flow exactly as
// the launcher's update job does (own program path, own arguments, real restart) and
// prints the final message. Usage: kestrune-update-probe --data-dir DIR [more args...]
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files.h"
#include "platform/launch_settings.h"
#include "platform/process.h"
#include "record_arguments.h"
#include "update/self_update.h"
#include "update/update_flow.h"

namespace {
// True when this copy carries the marker and so only records how it was started.
bool recorded_arguments(const std::vector<std::string>& args) {
  using namespace kestrune;
  auto self = running_program_path();
  if (!self) return false;
  auto bytes = read_file(*self);
  if (!bytes || !bytes->ends_with(std::string_view(kRecordArgumentsMarker))) return false;
  std::string lines;
  for (const auto& a : args) lines += a + "\n";
  std::filesystem::path out = *self;
  out += ".args";
  return static_cast<bool>(write_file_whole(out, lines));
}
}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  announce_started(process_environment());
  const LaunchSettings settings = read_launch_settings(process_environment(), command_line_arguments(argc, argv));
  if (recorded_arguments(settings.program_args)) return 0;
  std::filesystem::path data_dir;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--data-dir") data_dir = argv[i + 1];
  if (data_dir.empty()) {
    std::fputs("usage: kestrune-update-probe --data-dir DIR [args...]\n", stderr);
    return 2;
  }
  auto [sender, receiver] = UpdateChannel::make();
  UpdateState last = run_update(default_update_config(data_dir, settings), sender, Redraw{});
  std::string line;
  if (std::holds_alternative<Ready>(last)) line = "Ready";
  else if (std::holds_alternative<Restarting>(last)) line = "Restarting";
  else if (auto* f = std::get_if<Failed>(&last)) line = "Failed: " + f->error.message;
  else line = "Other";
  std::printf("%s\n", line.c_str());
  return 0;
}
