// Whole-file reading and the one helper that replaces files the launcher keeps:
// temporary file beside the target, flushed to disk, renamed over it. Any thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrune {

// A path from UTF-8 text (manifest paths, command-line arguments). std::filesystem reads a
// plain std::string in the ANSI code page on Windows, which garbles or rejects non-ASCII
// names; this reads it as UTF-8 everywhere. (path::string() gives UTF-8 back with mingw.)
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The operating system's text for an errno value (POSIX) or last-error code (Windows).
std::string system_error_text(int code);

// Opens a C stream on `path` (fopen's modes). On Windows the wide call, since the narrow
// one reads the name in the ANSI code page. Null on failure, with the reason in errno.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// The release server's folder for this system's builds ("windows", "linux").
extern const std::string_view kPlatformSegment;

// A key equal for two resolved paths exactly when the system takes them for one file:
// the path itself on POSIX, ASCII case folded on Windows (its file names ignore case).
std::string same_file_key(const std::filesystem::path& resolved);

// Whether this system holds `name` (one path component, UTF-8) as an ordinary file of
// that name. Windows refuses device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
// extension), a name ending in a dot or a space (it would drop them) and the characters
// < > : " | ? * (a colon names a stream); POSIX takes any name.
bool ordinary_file_name(std::string_view name);

// Reads the whole file; the error's message is the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `target` with `content` as one step: readers see the old file or the new one,
// never a part. `posix_mode` sets the permission bits of the new file (ignored on Windows).
// The error's message is the system's text.
Result<void> write_file_whole(const std::filesystem::path& target, std::string_view content,
                              std::optional<unsigned> posix_mode = std::nullopt);

// Appends `text` to the file, creating it when missing (owner-only on POSIX). The file is
// open only during the call and never handed to child processes, so another process may
// append to it, rename it or delete it at any other time. The error's message is the
// system's text.
Result<void> append_file(const std::filesystem::path& path, std::string_view text);

// Flushes an open descriptor's data to disk (fsync / FlushFileBuffers). Returns errno-like
// code, 0 on success.
int flush_to_disk(int fd);

}  // namespace kestrune
