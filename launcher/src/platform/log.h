// The launcher's log: every line it reports goes to standard error and, once a log file is
// set, to that file too, stamped with the UTC time. Any thread; lines stay whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune {

struct LogSettings {
  // A line that would take the file past this size first moves the file to "<name>.1"
  // (replacing the one kept before), so the log and its predecessor stay bounded.
  std::uintmax_t max_bytes = 1024 * 1024;
};

// From now on every line is also appended to `path`. Nothing is opened here: a file that
// cannot be written is skipped line by line, and the launcher goes on as before.
void log_to_file(std::filesystem::path path, LogSettings settings = {});

// Lines go to standard error only again.
void stop_log_file();

// Writes `line` and a newline to standard error and to the log file. Line breaks inside
// `line` become spaces so that each call is one line. Never fails and never throws.
void log_line(std::string_view line) noexcept;

// "2025-03-04T05:06:07.089Z": the time in UTC to the millisecond.
std::string utc_timestamp(std::chrono::system_clock::time_point t);

}  // namespace kestrune
