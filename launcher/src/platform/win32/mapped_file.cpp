#include "platform/mapped_file.h"

#include <windows.h>

#include "platform/files.h"

namespace kestrune {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(GetLastError())));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    DWORD e = GetLastError();
    CloseHandle(file);
    return fail(system_error_text(static_cast<int>(e)));
  }
  if (size.QuadPart <= 0) {
    CloseHandle(file);
    return fail("the file is empty");
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  DWORD e = GetLastError();
  CloseHandle(file);  // the mapping keeps the file
  if (!mapping) return fail(system_error_text(static_cast<int>(e)));
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  e = GetLastError();
  CloseHandle(mapping);  // the view keeps the mapping
  if (!p) return fail(system_error_text(static_cast<int>(e)));
  MappedFile f;
  f.data_ = static_cast<const unsigned char*>(p);
  f.size_ = static_cast<std::size_t>(size.QuadPart);
  return f;
}

void MappedFile::release() {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kestrune
