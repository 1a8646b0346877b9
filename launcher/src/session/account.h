// The remembered sign-in: "account.json" in the data directory, read at start-up and
// written by the sign-in job. Blocking file work; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "session/records.h"

namespace kestrune {

inline constexpr const char* kAccountFileName = "account.json";

// The account in data_dir/account.json; nothing when the file is missing, unreadable or
// not an Account. Says nothing either way.
std::optional<Account> load_account(const std::filesystem::path& data_dir);

// Replaces data_dir/account.json with the compact Account. The file holds a bearer token,
// so on POSIX it is readable by its owner only (0600). The error's message is the system's.
Result<void> save_account(const std::filesystem::path& data_dir, const Account& account);

// Deletes data_dir/account.json; a missing file or a failure is ignored.
void delete_account(const std::filesystem::path& data_dir);

}  // namespace kestrune
