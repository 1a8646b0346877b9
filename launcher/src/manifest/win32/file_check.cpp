// File digests and the current-file check over Win32 file handles.
#include <windows.h>

#include <memory>

#include "manifest/manifest.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace kestrune {
namespace {

constexpr DWORD kBlock = 65536;

class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

// Others may read, replace or delete the file while it is hashed; nobody may write to it.
HANDLE open_for_reading(const std::filesystem::path& path, DWORD extra_flags) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | extra_flags, nullptr);
}

// Hashes what is left of an open file, block by block.
Result<std::string> digest_handle(HANDLE h) {
  auto buf = std::make_unique<char[]>(kBlock);
  Sha256 sha;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf.get(), kBlock, &n, nullptr)) return fail(last_error_text());
    if (n == 0) break;
    sha.update(buf.get(), n);
  }
  return sha.hex_digest();
}

}  // namespace

Result<std::string> file_digest(const std::filesystem::path& path) {
  File f(open_for_reading(path, 0));
  if (!f.ok()) return fail(last_error_text());
  return digest_handle(f.get());
}

bool file_is_current(const Entry& entry, const std::filesystem::path& target) {
  // The type and size are read from the handle that is hashed, so a file swapped in
  // between the look and the read cannot pass for current. A link (any reparse point) is
  // opened as itself, not followed, and is never current.
  File f(open_for_reading(target, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!f.ok()) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(f.get(), FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return false;
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != entry.size) return false;
  auto digest = digest_handle(f.get());
  return digest && *digest == entry.sha256;
}

}  // namespace kestrune
