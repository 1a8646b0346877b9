#include "platform/folder.h"

namespace kestrune {

std::string Folder::shown(const std::filesystem::path& name) const {
  return (relative_ / name).generic_string();
}

std::string Folder::link_refusal(const std::filesystem::path& name) const {
  return label_ + " holds a link at " + shown(name) + "; the update does not write through links";
}

std::string Folder::special_refusal(const std::filesystem::path& name) const {
  return label_ + " holds a special file at " + shown(name) + "; the update writes only regular files";
}

}  // namespace kestrune
