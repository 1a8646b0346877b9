#include "session/account.h"

#include <system_error>

#include "platform/files.h"

namespace kestrune {

std::optional<Account> load_account(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / kAccountFileName);
  if (!text) return std::nullopt;
  return decode_account(*text);
}

Result<void> save_account(const std::filesystem::path& data_dir, const Account& account) {
  return write_file_whole(data_dir / kAccountFileName, encode_account(account), 0600);
}

void delete_account(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kAccountFileName, ec);
}

}  // namespace kestrune
