#include "tunnel/sealed.h"

#include <sodium.h>

#include <chrono>
#include <cstring>

#include "tunnel/big_endian.h"

namespace kestrune::tunnel {

namespace {

using Nonce = std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES>;
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kKeySize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kTagSize);

// What the first nonce bytes say, so two uses of one key never meet on a nonce.
constexpr std::uint8_t kNonceRegister = 1;  // up key: Register; down key: Registered
constexpr std::uint8_t kNonceRelayTag = 2;  // up key: the relay tag of Relay data

Nonce nonce(std::uint8_t use, std::uint8_t detail, std::uint64_t counter) {
  Nonce n{};
  n[0] = use;
  n[3] = detail;
  put_u64(&n[4], counter);
  return n;
}

SecretKey derive(const SecretKey& from, std::span<const std::uint8_t> input) {
  (void)crypto_ready();
  std::array<std::uint8_t, kKeySize> out{};
  crypto_generichash(out.data(), out.size(), input.data(), input.size(), from.data(), kKeySize);
  SecretKey k(out);
  sodium_memzero(out.data(), out.size());
  return k;
}

// Seals `body` (in place) with `ad`, writing the tag at `tag`.
// libsodium's pointers must not be null even for an empty body.
std::uint8_t g_empty[1];

void seal(std::uint8_t* body, std::size_t body_size, std::uint8_t* tag, std::span<const std::uint8_t> ad,
          const Nonce& n, const SecretKey& key) {
  if (!body) body = g_empty;
  unsigned long long tag_size = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(body, tag, &tag_size, body, body_size, ad.data(), ad.size(),
                                                     nullptr, n.data(), key.data());
}

bool open(std::uint8_t* body, std::size_t body_size, const std::uint8_t* tag, std::span<const std::uint8_t> ad,
          const Nonce& n, const SecretKey& key) {
  if (!body) body = g_empty;
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(body, nullptr, body, body_size, tag, ad.data(), ad.size(),
                                                            n.data(), key.data()) == 0;
}

// Writes from, session and counter at p.
void put_inner_header(std::uint8_t* p, std::uint8_t from, std::uint64_t session, std::uint64_t counter) {
  p[0] = from;
  put_u64(&p[1], session);
  put_u64(&p[9], counter);
}

// The additional data of a Probe, Probe reply or data datagram: its kind, then the inner header.
std::array<std::uint8_t, 1 + kInnerHeader> inner_ad(SealedType kind, const std::uint8_t* inner_header) {
  std::array<std::uint8_t, 1 + kInnerHeader> ad{};
  ad[0] = static_cast<std::uint8_t>(kind);
  std::memcpy(&ad[1], inner_header, kInnerHeader);
  return ad;
}

// Places the payload at `at` (it may already be there) and seals it as data of kind Direct.
std::size_t seal_inner_data(std::span<std::uint8_t> out, std::size_t at, const SecretKey& direction,
                            std::uint8_t from, std::uint64_t session, std::uint64_t counter,
                            std::span<const std::uint8_t> payload) {
  const std::size_t header = at - kInnerHeader;
  if (payload.size() > kMaxPayload || out.size() < at + payload.size() + kTagSize) return 0;
  if (!payload.empty() && payload.data() != out.data() + at) std::memmove(out.data() + at, payload.data(), payload.size());
  put_inner_header(&out[header], from, session, counter);
  auto ad = inner_ad(SealedType::DirectData, &out[header]);
  seal(out.data() + at, payload.size(), out.data() + at + payload.size(), ad, nonce(0, 0, counter), direction);
  return at + payload.size() + kTagSize;
}

}  // namespace

bool crypto_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SecretKey::SecretKey(std::span<const std::uint8_t, kKeySize> bytes) { std::memcpy(bytes_.data(), bytes.data(), kKeySize); }
SecretKey::SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
SecretKey& SecretKey::operator=(const SecretKey& other) {
  bytes_ = other.bytes_;
  return *this;
}
SecretKey::~SecretKey() { wipe(); }
void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

SecretKey SecretKey::random() {
  (void)crypto_ready();
  SecretKey k;
  randombytes_buf(k.bytes_.data(), k.bytes_.size());
  return k;
}

std::optional<SecretKey> SecretKey::from_hex(std::string_view hex) {
  if (hex.size() != 2 * kKeySize) return std::nullopt;
  (void)crypto_ready();
  SecretKey k;
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(k.bytes_.data(), k.bytes_.size(), hex.data(), hex.size(), nullptr, &written, &end) != 0 ||
      written != kKeySize || end != hex.data() + hex.size())
    return std::nullopt;
  return k;
}

std::string SecretKey::to_hex() const {
  std::string out(2 * kKeySize + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes_.data(), bytes_.size());
  out.pop_back();
  return out;
}

bool SecretKey::operator==(const SecretKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kKeySize) == 0;
}

SecretKey direction_key(const SecretKey& pair, std::uint8_t from, std::uint8_t to, std::uint64_t session) {
  std::array<std::uint8_t, 12 + 2 + 8> in{'k', 'e', 's', 't', 'r', 'u', 'n', 'e', ' ', 'd', 'i', 'r'};
  in[12] = from;
  in[13] = to;
  put_u64(&in[14], session);
  return derive(pair, in);
}

SecretKey up_key(const SecretKey& seat, std::uint64_t session) {
  std::array<std::uint8_t, 11 + 8> in{'k', 'e', 's', 't', 'r', 'u', 'n', 'e', ' ', 'u', 'p'};
  put_u64(&in[11], session);
  return derive(seat, in);
}

SecretKey down_key(const SecretKey& seat, std::uint64_t session) {
  std::array<std::uint8_t, 13 + 8> in{'k', 'e', 's', 't', 'r', 'u', 'n', 'e', ' ', 'd', 'o', 'w', 'n'};
  put_u64(&in[13], session);
  return derive(seat, in);
}

std::uint64_t new_session() {
  (void)crypto_ready();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::uint64_t low = randombytes_uniform(1u << 22);
  return (static_cast<std::uint64_t>(ms < 0 ? 0 : ms) << 22) | low;
}

std::optional<SealedView> parse_sealed(std::span<const std::uint8_t> b) {
  if (b.empty()) return std::nullopt;
  const std::size_t n = b.size();
  SealedView v;
  auto inner = [&](std::size_t at) {
    v.from = b[at];
    v.session = get_u64(&b[at + 1]);
    v.counter = get_u64(&b[at + 9]);
  };
  switch (b[0]) {
    case static_cast<std::uint8_t>(SealedType::Register): {
      if (n != kSealedRegisterSize) return std::nullopt;
      v.type = SealedType::Register;
      v.session = get_u64(&b[1]);
      v.counter = get_u64(&b[9]);
      v.address = SocketAddress::v4(std::array<std::uint8_t, 4>{b[17], b[18], b[19], b[20]},
                                    static_cast<std::uint16_t>(b[21] << 8 | b[22]));
      v.body = b.subspan(23, 0);
      v.tag = b.subspan(23, kTagSize);
      return v;
    }
    case static_cast<std::uint8_t>(SealedType::Registered):
      if (n != kSealedRegisteredSize) return std::nullopt;
      v.type = SealedType::Registered;
      v.session = get_u64(&b[1]);
      v.counter = get_u64(&b[9]);
      v.body = b.subspan(17, 0);
      v.tag = b.subspan(17, kTagSize);
      return v;
    case static_cast<std::uint8_t>(SealedType::Probe):
      if (n != kSealedProbeSize) return std::nullopt;
      v.type = SealedType::Probe;
      inner(1);
      v.body = b.subspan(18, 0);
      v.tag = b.subspan(18, kTagSize);
      return v;
    case static_cast<std::uint8_t>(SealedType::ProbeReply):
      if (n != kSealedProbeReplySize) return std::nullopt;
      v.type = SealedType::ProbeReply;
      inner(1);
      v.body = b.subspan(18, 16);
      v.tag = b.subspan(34, kTagSize);
      return v;
    case static_cast<std::uint8_t>(SealedType::DirectData):
    case static_cast<std::uint8_t>(SealedType::RelayedData):
      if (n < kSealedDataOverhead || n > kSealedDataOverhead + kMaxPayload) return std::nullopt;
      v.type = static_cast<SealedType>(b[0]);
      inner(1);
      v.inner = b.subspan(1);
      v.body = b.subspan(kSealedDataHeader, n - kSealedDataOverhead);
      v.tag = b.subspan(n - kTagSize, kTagSize);
      return v;
    case static_cast<std::uint8_t>(SealedType::RelayData):
      if (n < kSealedRelayOverhead || n > kSealedRelayOverhead + kMaxPayload) return std::nullopt;
      v.type = SealedType::RelayData;
      v.destination = b[1];
      inner(2);
      v.inner = b.subspan(2, n - 2 - kTagSize);
      v.body = b.subspan(kSealedRelayHeader, n - kSealedRelayOverhead);
      v.tag = b.subspan(n - 2 * kTagSize, kTagSize);
      v.relay_tag = b.subspan(n - kTagSize, kTagSize);
      return v;
    default:
      return std::nullopt;
  }
}

std::size_t seal_register(std::span<std::uint8_t> out, const SecretKey& up, std::uint64_t session,
                          std::uint64_t counter, const SocketAddress& own) {
  if (out.size() < kSealedRegisterSize || !own.is_v4()) return 0;
  out[0] = static_cast<std::uint8_t>(SealedType::Register);
  put_u64(&out[1], session);
  put_u64(&out[9], counter);
  std::memcpy(&out[17], own.bytes().data(), 4);
  out[21] = static_cast<std::uint8_t>(own.port() >> 8);
  out[22] = static_cast<std::uint8_t>(own.port());
  seal(nullptr, 0, &out[23], out.first(23), nonce(kNonceRegister, 0, counter), up);
  return kSealedRegisterSize;
}

std::size_t seal_registered(std::span<std::uint8_t> out, const SecretKey& down, std::uint64_t session,
                            std::uint64_t counter) {
  if (out.size() < kSealedRegisteredSize) return 0;
  out[0] = static_cast<std::uint8_t>(SealedType::Registered);
  put_u64(&out[1], session);
  put_u64(&out[9], counter);
  seal(nullptr, 0, &out[17], out.first(17), nonce(kNonceRegister, 0, counter), down);
  return kSealedRegisteredSize;
}

std::size_t seal_probe(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                       std::uint64_t session, std::uint64_t counter) {
  if (out.size() < kSealedProbeSize) return 0;
  out[0] = static_cast<std::uint8_t>(SealedType::Probe);
  put_inner_header(&out[1], from, session, counter);
  seal(nullptr, 0, &out[18], out.first(18), nonce(0, 0, counter), direction);
  return kSealedProbeSize;
}

std::size_t seal_probe_reply(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                             std::uint64_t session, std::uint64_t counter, std::uint64_t probe_session,
                             std::uint64_t probe_counter) {
  if (out.size() < kSealedProbeReplySize) return 0;
  out[0] = static_cast<std::uint8_t>(SealedType::ProbeReply);
  put_inner_header(&out[1], from, session, counter);
  put_u64(&out[18], probe_session);
  put_u64(&out[26], probe_counter);
  seal(&out[18], 16, &out[34], out.first(18), nonce(0, 0, counter), direction);
  return kSealedProbeReplySize;
}

std::size_t seal_direct_data(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                             std::uint64_t session, std::uint64_t counter, std::span<const std::uint8_t> payload) {
  if (out.empty()) return 0;
  std::size_t n = seal_inner_data(out, kSealedDataHeader, direction, from, session, counter, payload);
  if (n) out[0] = static_cast<std::uint8_t>(SealedType::DirectData);
  return n;
}

std::size_t seal_relay_data(std::span<std::uint8_t> out, const SecretKey& direction, const SecretKey& up,
                            std::uint8_t destination, std::uint8_t from, std::uint64_t session,
                            std::uint64_t counter, std::span<const std::uint8_t> payload) {
  if (out.size() < kSealedRelayOverhead + payload.size()) return 0;
  std::size_t n = seal_inner_data(out.first(out.size() - kTagSize), kSealedRelayHeader, direction, from, session,
                                  counter, payload);
  if (!n) return 0;
  out[0] = static_cast<std::uint8_t>(SealedType::RelayData);
  out[1] = destination;
  seal(nullptr, 0, &out[n], out.first(n), nonce(kNonceRelayTag, destination, counter), up);
  return n + kTagSize;
}

bool open_register(const SealedView& v, const SecretKey& up) {
  if (v.type != SealedType::Register) return false;
  const std::uint8_t* start = v.tag.data() - 23;
  return open(nullptr, 0, v.tag.data(), std::span(start, 23), nonce(kNonceRegister, 0, v.counter), up);
}

bool open_registered(const SealedView& v, const SecretKey& down) {
  if (v.type != SealedType::Registered) return false;
  const std::uint8_t* start = v.tag.data() - 17;
  return open(nullptr, 0, v.tag.data(), std::span(start, 17), nonce(kNonceRegister, 0, v.counter), down);
}

bool open_probe(const SealedView& v, const SecretKey& direction) {
  if (v.type != SealedType::Probe) return false;
  const std::uint8_t* start = v.tag.data() - 18;
  return open(nullptr, 0, v.tag.data(), std::span(start, 18), nonce(0, 0, v.counter), direction);
}

std::optional<ProbeEcho> open_probe_reply(const SealedView& v, const SecretKey& direction) {
  if (v.type != SealedType::ProbeReply) return std::nullopt;
  const std::uint8_t* start = v.body.data() - 18;
  std::array<std::uint8_t, 16> body;
  std::memcpy(body.data(), v.body.data(), body.size());
  if (!open(body.data(), body.size(), v.tag.data(), std::span(start, 18), nonce(0, 0, v.counter), direction))
    return std::nullopt;
  return ProbeEcho{get_u64(&body[0]), get_u64(&body[8])};
}

std::optional<std::span<const std::uint8_t>> open_data(const SealedView& v, const SecretKey& direction,
                                                       std::span<std::uint8_t> datagram) {
  if (v.type != SealedType::DirectData && v.type != SealedType::RelayedData && v.type != SealedType::RelayData)
    return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(v.body.data() - datagram.data());
  if (v.body.data() < datagram.data() || at + v.body.size() + kTagSize > datagram.size()) return std::nullopt;
  auto ad = inner_ad(SealedType::DirectData, v.body.data() - kInnerHeader);
  std::uint8_t* body = datagram.data() + at;
  if (!open(body, v.body.size(), v.tag.data(), ad, nonce(0, 0, v.counter), direction)) return std::nullopt;
  return std::span<const std::uint8_t>(body, v.body.size());
}

bool check_relay_tag(const SealedView& v, const SecretKey& up) {
  if (v.type != SealedType::RelayData) return false;
  const std::uint8_t* start = v.inner.data() - 2;
  const std::size_t covered = static_cast<std::size_t>(v.relay_tag.data() - start);
  return open(nullptr, 0, v.relay_tag.data(), std::span(start, covered), nonce(kNonceRelayTag, v.destination, v.counter),
              up);
}

std::size_t relayed_from(const SealedView& relay_data, std::span<std::uint8_t> out) {
  if (relay_data.type != SealedType::RelayData || out.size() < 1 + relay_data.inner.size()) return 0;
  std::memmove(out.data() + 1, relay_data.inner.data(), relay_data.inner.size());
  out[0] = static_cast<std::uint8_t>(SealedType::RelayedData);
  return 1 + relay_data.inner.size();
}

bool ReplayWindow::fresh(std::uint64_t counter) const {
  if (!any_ || counter > top_) return true;
  if (top_ - counter >= kWindow) return false;
  return ((bits_[(counter / 64) % kWords] >> (counter % 64)) & 1u) == 0;
}

void ReplayWindow::mark(std::uint64_t counter) {
  if (!any_) {
    bits_.fill(0);
    any_ = true;
    top_ = counter;
  } else if (counter > top_) {
    const std::uint64_t from_block = top_ / 64;
    const std::uint64_t to_block = counter / 64;
    const std::uint64_t steps = to_block - from_block;
    if (steps >= kWords) {
      bits_.fill(0);
    } else {
      for (std::uint64_t i = 1; i <= steps; ++i) bits_[(from_block + i) % kWords] = 0;
    }
    top_ = counter;
  }
  bits_[(counter / 64) % kWords] |= std::uint64_t{1} << (counter % 64);
}

}  // namespace kestrune::tunnel
