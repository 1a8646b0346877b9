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

}  // namespace kestrune
#endif  // _WIN32
