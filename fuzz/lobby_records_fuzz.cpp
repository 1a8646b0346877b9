// Lobby record decoding over arbitrary bytes: the first byte picks the decoder. A decoded
// account must come back unchanged from its own encoding, as account.json is read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)kestrune::decode_session(text);
      break;
    case 1:
      (void)kestrune::decode_refusal(text);
      break;
    case 2:
      if (auto snapshot = kestrune::decode_snapshot(text)) {
        // Every name the panels will show was read as a string; peers keep their slots.
        for (const auto& f : snapshot->friends) (void)kestrune::friend_status_text(f.status);
        if (snapshot->game) (void)kestrune::match_role_text(snapshot->game->role);
      }
      break;
    case 3:
      if (auto account = kestrune::decode_account(text)) {
        auto again = kestrune::decode_account(kestrune::encode_account(*account));
        if (!again || !(*again == *account)) std::abort();
      }
      break;
  }
  return 0;
}
