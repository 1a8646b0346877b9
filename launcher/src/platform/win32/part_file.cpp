#include "platform/part_file.h"

#ifdef _WIN32
#include <windows.h>

#include <utility>

#include "platform/file_reader.h"
#include "platform/files.h"

namespace kestrune {
namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
Error last_error() { return Error(system_error_text(static_cast<int>(::GetLastError()))); }
}  // namespace

PartFile::PartFile(PartFile&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), written_(o.written_), flushed_(o.flushed_) {}

PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(o.handle_, -1);
    written_ = o.written_;
    flushed_ = o.flushed_;
  }
  return *this;
}

PartFile::~PartFile() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

Result<void> PartFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), data, chunk, &written, nullptr)) return fail(last_error());
    if (written == 0) return fail(system_error_text(ERROR_WRITE_FAULT));
    data += written;
    size -= written;
  }
  return {};
}

Result<void> PartFile::flush_and_close() {
  HANDLE h = as_handle(std::exchange(handle_, -1));
  if (!::FlushFileBuffers(h)) {
    Error e = last_error();
    ::CloseHandle(h);
    return fail(e);
  }
  if (!::CloseHandle(h)) return fail(last_error());
  return {};
}

Result<void> PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size) const {
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), data, chunk, &written, &at)) return fail(last_error());
    if (written == 0) return fail(system_error_text(ERROR_WRITE_FAULT));
    data += written;
    size -= written;
    offset += written;
  }
  return {};
}

Result<std::size_t> PartFile::read_at(std::uint64_t offset, char* data, std::size_t size) const {
  return read_file_at(handle_, offset, data, size);
}

Result<std::uint64_t> PartFile::size() const {
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(as_handle(handle_), &n)) return fail(last_error());
  return static_cast<std::uint64_t>(n.QuadPart);
}

Result<void> PartFile::resize(std::uint64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(as_handle(handle_), FileEndOfFileInfo, &end, sizeof end)) return fail(last_error());
  return {};
}

void PartFile::start_write_back(std::uint64_t, std::uint64_t) const {}

Result<void> PartFile::keep_prefix(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(as_handle(handle_), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(as_handle(handle_)))
    return fail(last_error());
  written_ = flushed_ = size;
  return {};
}

// The data directory's own access list already keeps the file the player's; Windows has
// no execute bit to withhold.
Result<void> PartFile::apply_mode(bool) const { return {}; }

}  // namespace kestrune
#endif  // _WIN32
