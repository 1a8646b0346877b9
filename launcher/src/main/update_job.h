// Starting the update job: a fresh channel, and the update flow on a job thread of its
// own. Called from the GUI thread (at start-up and on retry).
#pragma once

#include <filesystem>

#include "platform/jobs.h"
#include "update/update_state.h"

namespace kestrune {

// The receiving end replaces the one LauncherApp held; the job sends on the other end.
UpdateChannel::Receiver start_update_job(std::filesystem::path data_dir, Redraw redraw);

}  // namespace kestrune
