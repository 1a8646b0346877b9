#include "play/game_process.h"

namespace kestrune {

std::vector<std::string> mode_arguments(const DirectMode& mode) {
  if (const auto* h = std::get_if<HostMode>(&mode)) return {"--host", std::to_string(h->port)};
  if (const auto* j = std::get_if<JoinMode>(&mode)) return {"--join", j->address.to_string()};
  return {};
}

std::vector<std::string> game_arguments(std::vector<std::string> mode_args, const std::vector<std::string>& extra_args) {
  mode_args.insert(mode_args.end(), extra_args.begin(), extra_args.end());
  return mode_args;
}

Result<ChildProcess> start_game(const InstalledGame& game, std::vector<std::string> mode_args) {
  SpawnOptions options;
  options.program = game.executable;
  options.args = game_arguments(std::move(mode_args), game.extra_args);
  options.working_dir = game.directory;
  auto child = spawn_process(options);
  if (!child) return fail(child.error().wrap(What::GameDidNotStart, {}, "The game did not start"));
  return child;
}

}  // namespace kestrune
