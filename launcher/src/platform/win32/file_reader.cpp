#include "platform/file_reader.h"

#include <windows.h>

#include <utility>

#include "platform/files.h"

namespace kestrune {
namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
Error last_error() { return Error(system_error_text(static_cast<int>(::GetLastError()))); }
}  // namespace

FileReader::FileReader(FileReader&& o) noexcept : handle_(std::exchange(o.handle_, -1)), size_(o.size_) {}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(o.handle_, -1);
    size_ = o.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  // A link or junction is opened as itself, and refused.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error());
  FileReader r;
  r.handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return fail(last_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(h) != FILE_TYPE_DISK)
    return fail(system_error_text(ERROR_INVALID_PARAMETER));
  r.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return r;
}

Result<std::size_t> FileReader::read_at(std::uint64_t offset, char* data, std::size_t size) const {
  return read_file_at(handle_, offset, data, size);
}

Result<std::size_t> read_file_at(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t left = size - got;
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD read = 0;
    if (!::ReadFile(as_handle(handle), data + got, chunk, &read, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return fail(last_error());
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

}  // namespace kestrune
