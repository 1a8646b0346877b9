#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/files.h"

namespace kestrune {
namespace {

struct LogFile {
  std::filesystem::path path;
  std::filesystem::path previous;
  LogSettings settings;
};

// One lock for both destinations, so that lines from different threads neither interleave
// on standard error nor race each other through a rotation.
std::mutex log_mutex;
std::optional<LogFile> log_file;

// Moves a full log aside before `entry` goes in. When the move fails (the old copy cannot be
// replaced), the line is still appended: a log somewhat over its size beats a lost line.
void rotate_if_full(const LogFile& f, std::size_t entry) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(f.path, ec);
  if (ec || size == 0 || size + entry <= f.settings.max_bytes) return;
  std::filesystem::rename(f.path, f.previous, ec);
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

void log_to_file(std::filesystem::path path, LogSettings settings) {
  std::filesystem::path previous = path;
  previous += ".1";
  std::lock_guard lock(log_mutex);
  log_file = LogFile{std::move(path), std::move(previous), settings};
}

void stop_log_file() {
  std::lock_guard lock(log_mutex);
  log_file.reset();
}

void log_line(std::string_view line) noexcept {
  try {
    std::string text(line);
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    text += '\n';
    std::lock_guard lock(log_mutex);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (!log_file) return;
    std::string entry = utc_timestamp(std::chrono::system_clock::now());
    entry += ' ';
    entry += text;
    // One line longer than the whole budget keeps its start.
    if (entry.size() > log_file->settings.max_bytes && log_file->settings.max_bytes > 0) {
      entry.resize(static_cast<std::size_t>(log_file->settings.max_bytes) - 1);
      entry += '\n';
    }
    rotate_if_full(*log_file, entry.size());
    (void)append_file(log_file->path, entry);
  } catch (...) {
    // Out of memory while logging: the line is dropped, the launcher goes on.
  }
}

}  // namespace kestrune
