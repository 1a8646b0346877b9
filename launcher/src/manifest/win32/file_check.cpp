// File digests and the current-file check over Win32 handles. Files are opened sharing
// read, write and delete, so a game that holds its files open does not make them unreadable.
#include "manifest/manifest.h"

#ifdef _WIN32
#include <windows.h>

#include <memory>

#include "platform/files.h"
#include "platform/sha256.h"

namespace kestrune {
namespace {

constexpr DWORD kBlock = 65536;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

HANDLE open_shared(const std::filesystem::path& path, DWORD extra_flags) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | extra_flags, nullptr);
}

Result<std::string> digest_handle(HANDLE h) {
  // Left uninitialised: a check of many small files would otherwise spend its time
  // clearing buffers that reads then overwrite.
  std::unique_ptr<char[]> buf(new char[kBlock]);
  Sha256 sha;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.get(), kBlock, &n, nullptr)) return fail(system_error_text(static_cast<int>(::GetLastError())));
    if (n == 0) break;
    sha.update(buf.get(), n);
  }
  return sha.hex_digest();
}

}  // namespace

Result<std::string> file_digest(const std::filesystem::path& path) {
  Handle h(open_shared(path, 0));
  if (!h.ok()) return fail(system_error_text(static_cast<int>(::GetLastError())));
  return digest_handle(h.get());
}

bool file_is_current(const Entry& entry, const std::filesystem::path& target) {
  // The link itself is opened, never what it points to; a link or folder is not current.
  Handle h(open_shared(target, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!h.ok()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return false;
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size != entry.size) return false;
  auto digest = digest_handle(h.get());
  return digest && *digest == entry.sha256;
}

}  // namespace kestrune
#endif  // _WIN32
