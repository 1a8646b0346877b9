#include "tunnel/datagram.h"

#include <cstring>

#include "tunnel/big_endian.h"

namespace kestrune::tunnel {

namespace {

std::size_t encode_probe_like(std::span<std::uint8_t> out, DatagramType type, std::uint64_t key,
                              std::uint8_t slot) {
  if (out.size() < kProbeSize) return 0;
  out[0] = static_cast<std::uint8_t>(type);
  put_u64(&out[1], key);
  out[9] = slot;
  return kProbeSize;
}

// Places the payload behind a header of `header` bytes; the payload may overlap `out`.
std::size_t place_payload(std::span<std::uint8_t> out, std::size_t header, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayload || out.size() < header + payload.size()) return 0;
  if (!payload.empty() && payload.data() != out.data() + header) {
    std::memmove(out.data() + header, payload.data(), payload.size());
  }
  return header + payload.size();
}

}  // namespace

std::optional<Datagram> decode(std::span<const std::uint8_t> b) {
  if (b.empty()) return std::nullopt;
  const std::size_t n = b.size();
  switch (b[0]) {
    case static_cast<std::uint8_t>(DatagramType::Register): {
      if (n != kRegisterSize) return std::nullopt;
      std::array<std::uint8_t, 4> ip{b[9], b[10], b[11], b[12]};
      auto port = static_cast<std::uint16_t>((b[13] << 8) | b[14]);
      return Register{get_u64(&b[1]), SocketAddress::v4(ip, port)};
    }
    case static_cast<std::uint8_t>(DatagramType::Registered):
      if (n != kRegisteredSize) return std::nullopt;
      return Registered{};
    case static_cast<std::uint8_t>(DatagramType::Probe):
      if (n != kProbeSize) return std::nullopt;
      return Probe{get_u64(&b[1]), b[9]};
    case static_cast<std::uint8_t>(DatagramType::ProbeReply):
      if (n != kProbeSize) return std::nullopt;
      return ProbeReply{get_u64(&b[1]), b[9]};
    case static_cast<std::uint8_t>(DatagramType::DirectData):
      if (n > kDirectHeader + kMaxPayload) return std::nullopt;
      return DirectData{b.subspan(kDirectHeader)};
    case static_cast<std::uint8_t>(DatagramType::RelayData):
      if (n < kRelayDataHeader || n > kRelayDataHeader + kMaxPayload) return std::nullopt;
      return RelayData{get_u64(&b[1]), b[9], b.subspan(kRelayDataHeader)};
    case static_cast<std::uint8_t>(DatagramType::RelayedData):
      if (n < kRelayedHeader || n > kRelayedHeader + kMaxPayload) return std::nullopt;
      return RelayedData{b[1], b.subspan(kRelayedHeader)};
    default:
      return std::nullopt;
  }
}

std::size_t encode_register(std::span<std::uint8_t> out, std::uint64_t key, const SocketAddress& own) {
  if (out.size() < kRegisterSize || !own.is_v4()) return 0;
  out[0] = static_cast<std::uint8_t>(DatagramType::Register);
  put_u64(&out[1], key);
  std::memcpy(&out[9], own.bytes().data(), 4);
  out[13] = static_cast<std::uint8_t>(own.port() >> 8);
  out[14] = static_cast<std::uint8_t>(own.port());
  return kRegisterSize;
}

std::size_t encode_registered(std::span<std::uint8_t> out) {
  if (out.size() < kRegisteredSize) return 0;
  out[0] = static_cast<std::uint8_t>(DatagramType::Registered);
  return kRegisteredSize;
}

std::size_t encode_probe(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t own_slot) {
  return encode_probe_like(out, DatagramType::Probe, key, own_slot);
}

std::size_t encode_probe_reply(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t own_slot) {
  return encode_probe_like(out, DatagramType::ProbeReply, key, own_slot);
}

std::size_t encode_direct_data(std::span<std::uint8_t> out, std::span<const std::uint8_t> payload) {
  std::size_t n = place_payload(out, kDirectHeader, payload);
  if (n) out[0] = static_cast<std::uint8_t>(DatagramType::DirectData);
  return n;
}

std::size_t encode_relay_data(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t destination_slot,
                              std::span<const std::uint8_t> payload) {
  std::size_t n = place_payload(out, kRelayDataHeader, payload);
  if (!n) return 0;
  out[0] = static_cast<std::uint8_t>(DatagramType::RelayData);
  put_u64(&out[1], key);
  out[9] = destination_slot;
  return n;
}

std::size_t encode_relayed_data(std::span<std::uint8_t> out, std::uint8_t source_slot,
                                std::span<const std::uint8_t> payload) {
  std::size_t n = place_payload(out, kRelayedHeader, payload);
  if (!n) return 0;
  out[0] = static_cast<std::uint8_t>(DatagramType::RelayedData);
  out[1] = source_slot;
  return n;
}

}  // namespace kestrune::tunnel
