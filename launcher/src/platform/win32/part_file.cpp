#include "platform/part_file.h"

#ifdef _WIN32
#include <windows.h>

#include <utility>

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

Result<PartFile> PartFile::create(const std::filesystem::path& path, bool) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error());
  PartFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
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

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(last_error());
  return {};
}

}  // namespace kestrune
#endif  // _WIN32
