// Starting the update job: a fresh channel, and the update flow on a job thread of its
// own. Called from the GUI thread (at start-up and on retry).
#pragma once

#include <filesystem>

#include "platform/jobs.h"
#include "platform/launch_settings.h"
#include "update/update_state.h"

namespace kestrune {

// The receiving end replaces the one LauncherApp held; the job sends on the other end.
// The job works with the settings' update address and restarts a new launcher with the
// settings' program arguments.
UpdateChannel::Receiver start_update_job(std::filesystem::path data_dir, LaunchSettings settings, Redraw redraw);

}  // namespace kestrune
