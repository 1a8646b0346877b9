// The sealed datagram format over arbitrary bytes: reading its layout (every view inside the
// input, sizes as the type demands), opening with a key that did not seal it (never taken),
// sealing what the input describes and opening it again (the payload comes back, through the
// relay too), and the replay window under the input's counters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tunnel/sealed.h"

namespace {

using namespace kestrune;
using namespace kestrune::tunnel;

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

std::uint64_t u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

SecretKey fixed_key(std::uint8_t fill) {
  std::array<std::uint8_t, kKeySize> b{};
  b.fill(fill);
  return SecretKey(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SecretKey pair = fixed_key(0x42);
  static const SecretKey seat = fixed_key(0x24);
  std::vector<std::uint8_t> bytes(data, data + size);
  if (auto v = parse_sealed(bytes)) {
    check(size <= kSealedMaxDatagram);
    check(inside(v->body, bytes) && inside(v->tag, bytes) && inside(v->inner, bytes) && inside(v->relay_tag, bytes));
    check(v->tag.size() == kTagSize);
    // Nothing a fuzzer writes carries a tag made with these keys.
    const auto direction = direction_key(pair, v->from, 1, v->session);
    const auto up = up_key(seat, v->session);
    check(!open_register(*v, up) && !open_registered(*v, down_key(seat, v->session)) && !open_probe(*v, direction));
    check(!open_probe_reply(*v, direction) && !check_relay_tag(*v, up));
    check(!open_data(*v, direction, bytes));
  }

  // The input as a datagram to seal: from, destination, session, counter, then the payload.
  if (size >= 18) {
    const std::uint8_t from = data[0], destination = data[1];
    const std::uint64_t session = u64(data + 2), counter = u64(data + 10);
    auto payload = std::span<const std::uint8_t>(data + 18, std::min<std::size_t>(size - 18, kMaxPayload));
    const auto direction = direction_key(pair, from, destination, session);
    const auto up = up_key(seat, session);
    std::vector<std::uint8_t> out(kSealedMaxDatagram);
    std::size_t n = seal_relay_data(out, direction, up, destination, from, session, counter, payload);
    check(n == payload.size() + kSealedRelayOverhead);
    out.resize(n);
    auto relay = parse_sealed(out);
    check(relay && relay->type == SealedType::RelayData && relay->from == from && relay->destination == destination);
    check(relay->session == session && relay->counter == counter && check_relay_tag(*relay, up));
    std::vector<std::uint8_t> relayed(kSealedMaxDatagram);
    relayed.resize(relayed_from(*relay, relayed));
    auto v = parse_sealed(relayed);
    check(v && v->type == SealedType::RelayedData);
    auto opened = open_data(*v, direction, relayed);
    check(opened && std::ranges::equal(*opened, payload));
  }

  // Counters in eight-byte steps: a counter once marked is never fresh again.
  ReplayWindow window;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t c = u64(data + at) >> (data[at] & 63);
    if (window.fresh(c)) {
      window.mark(c);
      check(!window.fresh(c));
    }
  }
  return 0;
}
