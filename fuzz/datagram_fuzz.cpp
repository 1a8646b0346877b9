// Tunnel datagram handling over arbitrary bytes: decoding, the re-encoding of what was
// decoded (which must give back the same bytes), and the judgement of a local sender.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <variant>

#include "tunnel/datagram.h"
#include "tunnel/tunnel.h"

namespace {

using namespace kestrune;
using namespace kestrune::tunnel;

std::size_t reencode(const Datagram& d, std::span<std::uint8_t> out) {
  struct Visitor {
    std::span<std::uint8_t> out;
    std::size_t operator()(const Register& r) const { return encode_register(out, r.key, r.address); }
    std::size_t operator()(const Registered&) const { return encode_registered(out); }
    std::size_t operator()(const Probe& p) const { return encode_probe(out, p.key, p.slot); }
    std::size_t operator()(const ProbeReply& p) const { return encode_probe_reply(out, p.key, p.slot); }
    std::size_t operator()(const DirectData& d) const { return encode_direct_data(out, d.payload); }
    std::size_t operator()(const RelayData& d) const { return encode_relay_data(out, d.key, d.slot, d.payload); }
    std::size_t operator()(const RelayedData& d) const { return encode_relayed_data(out, d.slot, d.payload); }
  };
  return std::visit(Visitor{out}, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto datagram = decode(bytes);
  if (datagram) {
    if (size > kReceiveBufferSize) std::abort();
    std::array<std::uint8_t, kReceiveBufferSize> out{};
    std::size_t n = reencode(*datagram, out);
    if (n != size || std::memcmp(out.data(), data, size) != 0) std::abort();
  }
  // The first bytes as a sender and a known game address, as the tunnel sees them on a local port.
  if (size >= 12) {
    auto from = SocketAddress::v4(std::array<std::uint8_t, 4>{data[0], data[1], data[2], data[3]},
                                  static_cast<std::uint16_t>(data[4] << 8 | data[5]));
    std::optional<SocketAddress> game;
    if (data[6] & 1)
      game = SocketAddress::v4(std::array<std::uint8_t, 4>{data[7], data[8], data[9], data[10]},
                               static_cast<std::uint16_t>(data[11] << 8 | data[6]));
    auto verdict = judge_local_sender(from, game);
    // Only a loopback sender may ever be taken as the local game.
    if (verdict != LocalSender::Drop && !from.is_loopback()) std::abort();
    // Once the game's address is known, no other sender passes.
    if (verdict == LocalSender::Accept && !(game && *game == from)) std::abort();
    if (verdict == LocalSender::AcceptAsGame && game) std::abort();
  }
  return 0;
}
