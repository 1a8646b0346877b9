#include "platform/folder.h"

#include <system_error>

namespace kestrune {

Result<std::optional<Folder>> Folder::open_root(const std::filesystem::path& root, std::string label, bool create) {
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return fail(ec.message());
  }
  auto pin = pin_root(root, create);
  if (!pin) return fail(pin.error());
  if (!*pin) return std::optional<Folder>();
  Folder f;
  f.pins_.push_back(std::move(*pin));
  f.path_ = root;
  f.label_ = std::move(label);
  return std::optional<Folder>(std::move(f));
}

std::string Folder::shown(const std::filesystem::path& name) const {
  return (relative_ / name).generic_string();
}

Error Folder::link_refusal(const std::filesystem::path& name) const {
  return Error(What::FolderHoldsLink, {{"folder", label_}, {"path", shown(name)}},
               label_ + " holds a link at " + shown(name) + "; the update does not write through links");
}

Error Folder::special_refusal(const std::filesystem::path& name) const {
  return Error(What::FolderHoldsSpecialFile, {{"folder", label_}, {"path", shown(name)}},
               label_ + " holds a special file at " + shown(name) + "; the update writes only regular files");
}

}  // namespace kestrune
