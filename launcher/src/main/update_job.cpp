#include "main/update_job.h"

#include <utility>

#include "update/update_flow.h"

namespace kestrune {

UpdateChannel::Receiver start_update_job(std::filesystem::path data_dir, LaunchSettings settings, Redraw redraw) {
  auto [sender, receiver] = UpdateChannel::make();
  // Built here, on the GUI thread, so the job gets everything by value.
  UpdateConfig config = default_update_config(data_dir, settings);
  spawn_job([config = std::move(config), sender = std::move(sender), redraw = std::move(redraw)] {
    run_update(config, sender, redraw);
  });
  return std::move(receiver);
}

}  // namespace kestrune
