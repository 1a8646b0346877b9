#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace kestrune {

struct Folder::Pin {
  int fd = -1;
  explicit Pin(int f) : fd(f) {}
  ~Pin() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

Error system_failure(const Error& failure, int code) {
  if (failure.message.empty()) return Error(system_error_text(code));
  Error e = failure;
  e.causes.push_back(system_error_text(code));
  return e;
}

constexpr mode_t download_mode(bool executable) { return executable ? 0755 : 0644; }

}  // namespace

Result<std::shared_ptr<const Folder::Pin>> Folder::pin_root(const std::filesystem::path& root, bool create) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return std::shared_ptr<const Pin>();
    return fail(system_error_text(errno));
  }
  return std::make_shared<const Pin>(fd);
}

Result<std::optional<Folder>> Folder::open(const std::filesystem::path& relative, bool create) const {
  Folder out = *this;
  for (const auto& name : relative) {
    const int parent = out.pins_.back()->fd;
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return std::optional<Folder>();
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return fail(system_error_text(errno));
      fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int code = errno;
      struct stat st {};
      if ((code == ELOOP || code == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(out.link_refusal(name));
        if (!create) return std::optional<Folder>();  // a file where a folder would be: nothing lies below it
      }
      return fail(system_error_text(code));
    }
    out.pins_.back() = std::make_shared<const Pin>(fd);
    out.path_ /= name;
    out.relative_ /= name;
  }
  return std::optional<Folder>(std::move(out));
}

Result<PartFile> Folder::create_part(const std::filesystem::path& name, bool executable,
                                     const Error& failure, bool keep) const {
  const int dir = pins_.back()->fd;
  // Looked at first without opening: opening a device can act on it, and a FIFO's
  // open would wait for a reader.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(link_refusal(name));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(special_refusal(name));
  }
  // Readable by the player alone and never executable while its bytes are unchecked: the
  // target's mode comes with PartFile::apply_mode once they match the release.
  (void)executable;
  const mode_t mode = 0600;
  // Whatever may have been swapped in since: a link is not followed, a FIFO does not block.
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) return fail(link_refusal(name));
    return fail(system_failure(failure, errno));
  }
  PartFile part;
  part.handle_ = fd;
  if (::fstat(fd, &st) != 0) return fail(system_failure(failure, errno));
  if (!S_ISREG(st.st_mode)) return fail(special_refusal(name));
  // Emptied only now that it is known to be a regular file. An earlier part file keeps its
  // old mode through O_CREAT (one left by an older launcher may be executable): narrowed.
  if ((!keep && ::ftruncate(fd, 0) != 0) || ::fchmod(fd, mode) != 0) return fail(system_failure(failure, errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return part;
}

Result<void> Folder::replace(const std::filesystem::path& from, const std::filesystem::path& to,
                             const Error& failure) const {
  const int dir = pins_.back()->fd;
  // A rename replaces a link itself, never its target; a link found here was put there by
  // someone else, and is theirs to keep. A folder is left to the rename to refuse.
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(link_refusal(to));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(special_refusal(to));
  }
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return fail(system_failure(failure, errno));
  return {};
}

void Folder::remove_file(const std::filesystem::path& name) const {
  const int dir = pins_.back()->fd;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Without AT_REMOVEDIR a folder swapped in meanwhile stays; a link goes, its target stays.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(dir, name.c_str(), 0);
}

Result<void> Folder::set_executable(const std::filesystem::path& name, bool executable,
                                    const Error& failure) const {
  const int dir = pins_.back()->fd;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};  // gone since it was found current: the next run fetches it
    return fail(system_failure(failure, errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(link_refusal(name));
  if (!S_ISREG(st.st_mode)) return fail(special_refusal(name));
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(link_refusal(name));
    return fail(system_failure(failure, errno));
  }
  Pin file(fd);
  if (::fstat(fd, &st) != 0) return fail(system_failure(failure, errno));
  if (!S_ISREG(st.st_mode)) return fail(special_refusal(name));
  const mode_t mode = download_mode(executable);
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return fail(system_failure(failure, errno));
  return {};
}

bool download_mode_matches(const std::filesystem::path& path, bool executable) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return (st.st_mode & 07777) == download_mode(executable);
}

}  // namespace kestrune
