// A folder below a chosen root in which files are created, renamed and deleted without
// going through a link: every folder between the root and the file is a real folder (on
// Windows not a junction or other reparse point), held open while it is used, so nothing
// written or deleted lands outside the root. Any thread; a Folder is an immutable value
// that several threads may use at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/part_file.h"

namespace kestrune {

class Folder {
 public:
  // The root itself, found by following links: where it lies is the caller's choice.
  // `label` names it in messages ("the game folder"; the window's catalog words it too). Nothing when it does not exist and
  // `create` is false. The error's message is the system's text.
  static Result<std::optional<Folder>> open_root(const std::filesystem::path& root, std::string label, bool create);

  // The folder at `relative` (names below this folder; empty: this folder). Each existing
  // name must be a real folder: a link is refused with "<label> holds a link at <path>; the
  // update does not write through links". Missing folders are made when `create` is set,
  // else the answer is nothing. Other failures give the system's text.
  Result<std::optional<Folder>> open(const std::filesystem::path& relative, bool create) const;

  // Creates or empties the part file `name` here for reading and writing, mode 0755 or 0644
  // on POSIX; `keep` leaves what an earlier run wrote there (a download resumed). A link
  // there is refused, and so is anything that is not a regular file (a FIFO or a device,
  // refused without waiting on it). Failures of the system are `failure` with the system's
  // text as the cause.
  Result<PartFile> create_part(const std::filesystem::path& name, bool executable, const Error& failure,
                               bool keep = false) const;

  // Renames `from` over `to` here. A link or a special file at `to` is refused; a regular
  // file there is replaced. Failures of the system are `failure` (cause: the system's text).
  Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       const Error& failure) const;

  // Deletes `name` here when it is a regular file, or a link (the link itself, never what
  // it points at); a folder or special file is left alone. A failure is ignored.
  void remove_file(const std::filesystem::path& name) const;

  // Gives the regular file `name` the mode a download gives (0755 or 0644) on POSIX; a
  // link or special file there is refused, a missing file left alone. Failures of the
  // system are `failure` (cause: the system's text). Nothing to do on Windows.
  Result<void> set_executable(const std::filesystem::path& name, bool executable, const Error& failure) const;

  // The folder's full path, and its path below the root as messages show it.
  const std::filesystem::path& path() const { return path_; }
  std::string shown(const std::filesystem::path& name) const;

 private:
  struct Pin;  // one open handle of the system's, closed with its last copy
  Folder() = default;
  // The root held open (made first when `create`); nothing when it is missing.
  static Result<std::shared_ptr<const Pin>> pin_root(const std::filesystem::path& root, bool create);
  Error link_refusal(const std::filesystem::path& name) const;
  Error special_refusal(const std::filesystem::path& name) const;

  // POSIX: this folder's descriptor alone, since every call is relative to it. Windows:
  // the root and every folder down to this one, opened without delete sharing, so none of
  // them can be renamed or swapped for a link while the path through them is used.
  std::vector<std::shared_ptr<const Pin>> pins_;
  std::filesystem::path path_;
  std::filesystem::path relative_;
  std::string label_;
};

// POSIX: whether the file's permission bits are what a download gives (0755 when
// `executable`, else 0644); a missing file or a link counts as matching, since only a
// regular file's mode is ever set. Always true on Windows, which keeps no mode bits.
bool download_mode_matches(const std::filesystem::path& path, bool executable);

}  // namespace kestrune
