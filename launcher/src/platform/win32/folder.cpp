#include "platform/folder.h"

#ifdef _WIN32
#include <windows.h>


#include "platform/files.h"

namespace kestrune {

struct Folder::Pin {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Pin(HANDLE handle) : h(handle) {}
  ~Pin() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

namespace {

DWORD last_code() { return ::GetLastError(); }

Error system_failure(const Error& failure, DWORD code) {
  std::string text = system_error_text(static_cast<int>(code));
  if (failure.message.empty()) return Error(std::move(text));
  Error e = failure;
  e.causes.push_back(std::move(text));
  return e;
}

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A folder held open with read access and without delete sharing: while this handle is
// open nobody can rename or delete it, nor put a junction in its place.
HANDLE pin_folder(const std::filesystem::path& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// What is at `path` itself, a link not followed; nothing when there is nothing.
std::optional<DWORD> attributes_of(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

Result<std::shared_ptr<const Folder::Pin>> Folder::pin_root(const std::filesystem::path& root, bool create) {
  HANDLE h = pin_folder(root, /*follow=*/true);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = last_code();
    if (missing(code) && !create) return std::shared_ptr<const Pin>();
    return fail(system_error_text(static_cast<int>(code)));
  }
  return std::make_shared<const Pin>(h);
}

Result<std::optional<Folder>> Folder::open(const std::filesystem::path& relative, bool create) const {
  Folder out = *this;
  for (const auto& name : relative) {
    const std::filesystem::path next = out.path_ / name;
    // The parent is pinned, so the path up to it names the folder already held open.
    if (create && !::CreateDirectoryW(next.c_str(), nullptr) && last_code() != ERROR_ALREADY_EXISTS)
      return fail(system_error_text(static_cast<int>(last_code())));
    HANDLE h = pin_folder(next, /*follow=*/false);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = last_code();
      if (missing(code) && !create) return std::optional<Folder>();
      return fail(system_error_text(static_cast<int>(code)));
    }
    auto pin = std::make_shared<const Pin>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return fail(system_error_text(static_cast<int>(last_code())));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(out.link_refusal(name));
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (!create) return std::optional<Folder>();  // a file where a folder would be: nothing lies below it
      return fail(system_error_text(ERROR_DIRECTORY));
    }
    out.pins_.push_back(std::move(pin));
    out.path_ = next;
    out.relative_ /= name;
  }
  return std::optional<Folder>(std::move(out));
}

Result<PartFile> Folder::create_part(const std::filesystem::path& name, bool, const Error& failure,
                                     bool keep) const {
  const std::filesystem::path path = path_ / name;
  // A link there is opened as itself, never followed, and then refused.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(system_failure(failure, last_code()));
  PartFile part;
  part.handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return fail(system_failure(failure, last_code()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(link_refusal(name));
  if (::GetFileType(h) != FILE_TYPE_DISK) return fail(special_refusal(name));
  FILE_END_OF_FILE_INFO end{};
  if (!keep && !::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
    return fail(system_failure(failure, last_code()));
  return part;
}

Result<void> Folder::replace(const std::filesystem::path& from, const std::filesystem::path& to,
                             const Error& failure) const {
  const std::filesystem::path target = path_ / to;
  // The move replaces a link itself, never its target; a link found here was put there by
  // someone else, and is theirs to keep. A folder is left to the move to refuse.
  if (auto attrs = attributes_of(target); attrs && (*attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail(link_refusal(to));
  if (!::MoveFileExW((path_ / from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(system_failure(failure, last_code()));
  return {};
}

void Folder::remove_file(const std::filesystem::path& name) const {
  const std::filesystem::path path = path_ / name;
  auto attrs = attributes_of(path);
  if (!attrs) return;
  // Both calls remove a link itself and leave what it points at.
  if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (*attrs & FILE_ATTRIBUTE_DIRECTORY) ::RemoveDirectoryW(path.c_str());
    else ::DeleteFileW(path.c_str());
    return;
  }
  if (!(*attrs & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW(path.c_str());
}

Result<void> Folder::set_executable(const std::filesystem::path&, bool, const Error&) const { return {}; }

bool download_mode_matches(const std::filesystem::path&, bool) { return true; }

}  // namespace kestrune
#endif  // _WIN32
