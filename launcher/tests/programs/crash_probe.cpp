// A program for the crash-consistency test, which kills it with SIGKILL at random moments.
//   kestrune-crash-probe update DATA_DIR BASE_URL LAUNCHER_FILE
//     runs the update flow once (LAUNCHER_FILE stands for the running launcher) and prints
//     the final message ("Ready 2.0", "Ready 1.0 without the server", "Failed: ...");
//   kestrune-crash-probe account DATA_DIR   and   kestrune-crash-probe last-host DATA_DIR
//     replace account.json or last_host.txt over and over, switching between two contents,
//     until killed.
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "platform/files.h"
#include "platform/text.h"
#include "play/direct_play.h"
#include "session/account.h"
#include "update/update_flow.h"

namespace {

using namespace kestrune;

int update(const std::filesystem::path& data_dir, const std::string& base_url, const std::filesystem::path& launcher) {
  UpdateConfig config;
  config.data_dir = data_dir;
  config.base_url = without_trailing_slashes(base_url);
  config.platform = "linux";
  config.self.running_program = [launcher] { return Result<std::filesystem::path>(launcher); };
  config.self.restart = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
    return fail("no restart here");
  };
  auto [sender, receiver] = UpdateChannel::make();
  UpdateState last = run_update(config, sender, Redraw{});
  if (auto* r = std::get_if<Ready>(&last))
    std::printf("Ready %s%s\n", r->manifest.version.c_str(), r->server_not_reached ? " without the server" : "");
  else if (auto* f = std::get_if<Failed>(&last)) std::printf("Failed: %s\n", f->error.message.c_str());
  else std::printf("Other\n");
  return std::holds_alternative<Ready>(last) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "update") == 0) return update(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "account") == 0) {
    const Account accounts[2] = {{"Ann", std::string(40, 'a')}, {"Bartholomew", std::string(300, 'b')}};
    for (unsigned i = 0;; ++i)
      if (auto r = save_account(argv[2], accounts[i % 2]); !r) return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "last-host") == 0) {
    // As joining writes it: the text as typed, replaced whole.
    const char* hosts[2] = {"127.0.0.1:7777", "[::1]:40000"};
    for (unsigned i = 0;; ++i)
      if (auto r = write_file_whole(last_host_path(argv[2]), hosts[i % 2]); !r) return 1;
  }
  std::fputs("usage: kestrune-crash-probe update DATA_DIR BASE_URL LAUNCHER | account DIR | last-host DIR\n", stderr);
  return 2;
}
