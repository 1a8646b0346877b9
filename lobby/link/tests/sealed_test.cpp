// The sealed datagram format on its own: layouts, what each opener refuses, the replay
// window, and the keys.
#include "tunnel/sealed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "support/test_relay.h"

using namespace kestrune;
using namespace kestrune::tunnel;
using kestrune::testing::key_of;

namespace {

std::vector<std::uint8_t> payload_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

constexpr std::uint64_t kSession = 0x0000123456789abcULL;

// One datagram of each kind, with the opener that takes it back and the key it needs.
struct Kind {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::function<bool(std::vector<std::uint8_t>&, const SecretKey&)> opens;
};

std::vector<Kind> kinds(const SecretKey& seat, const SecretKey& direction, const std::vector<std::uint8_t>& payload) {
  std::vector<Kind> out;
  auto up = up_key(seat, kSession);
  auto down = down_key(seat, kSession);
  std::vector<std::uint8_t> b(kSealedMaxDatagram);
  auto parsed = [](std::vector<std::uint8_t>& bytes) { return parse_sealed(bytes); };

  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_register(b, up, kSession, 9, SocketAddress::v4({192, 168, 1, 5}, 4000)));
  out.push_back({"Register", b, [=](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parsed(d);
                   return v && open_register(*v, up_key(k, v->session));
                 }});
  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_registered(b, down, kSession, 9));
  out.push_back({"Registered", b, [=](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parsed(d);
                   return v && open_registered(*v, down_key(k, v->session));
                 }});
  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_probe(b, direction, 2, kSession, 40));
  out.push_back({"Probe", b, [](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parse_sealed(d);
                   return v && open_probe(*v, k);
                 }});
  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_probe_reply(b, direction, 2, kSession, 41, 77, 40));
  out.push_back({"Probe reply", b, [](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parse_sealed(d);
                   auto echo = v ? open_probe_reply(*v, k) : std::nullopt;
                   return echo && echo->session == 77 && echo->counter == 40;
                 }});
  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_direct_data(b, direction, 2, kSession, 42, payload));
  out.push_back({"Direct data", b, [payload](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parse_sealed(d);
                   auto p = v ? open_data(*v, k, d) : std::nullopt;
                   return p && std::ranges::equal(*p, payload);
                 }});
  b.assign(kSealedMaxDatagram, 0);
  b.resize(seal_relay_data(b, direction, up, 3, 2, kSession, 43, payload));
  out.push_back({"Relay data (the relay's tag)", b, [=](std::vector<std::uint8_t>& d, const SecretKey& k) {
                   auto v = parsed(d);
                   return v && check_relay_tag(*v, up_key(k, v->session));
                 }});
  {
    auto v = parse_sealed(b);
    std::vector<std::uint8_t> relayed(kSealedMaxDatagram);
    relayed.resize(relayed_from(*v, relayed));
    out.push_back({"Relayed data", relayed, [payload](std::vector<std::uint8_t>& d, const SecretKey& k) {
                     auto v = parse_sealed(d);
                     auto p = v ? open_data(*v, k, d) : std::nullopt;
                     return p && std::ranges::equal(*p, payload);
                   }});
  }
  return out;
}

}  // namespace

TEST(Sealed, EachKindHasItsLayoutAndOpensWithItsKeyOnly) {
  const auto seat = key_of(0x11), pair = key_of(0x22);
  const auto direction = direction_key(pair, 2, 3, kSession);
  const auto payload = payload_of(kMaxPayload);
  const std::vector<std::pair<const char*, std::size_t>> sizes = {
      {"Register", 39}, {"Registered", 33}, {"Probe", 34}, {"Probe reply", 50},
      {"Direct data", 1434}, {"Relay data (the relay's tag)", 1451}, {"Relayed data", 1434}};
  for (auto& k : kinds(seat, direction, payload)) {
    SCOPED_TRACE(k.name);
    auto size = std::ranges::find(sizes, std::string_view(k.name), [](auto& p) { return std::string_view(p.first); });
    EXPECT_EQ(k.bytes.size(), size->second);
    // The direction key stands for the seat key in the kinds that derive theirs from it.
    const bool relay_kind = k.bytes[0] == 17 || k.bytes[0] == 18 || k.bytes[0] == 22;
    const SecretKey& right = relay_kind ? seat : direction;
    auto copy = k.bytes;
    EXPECT_TRUE(k.opens(copy, right));
    // The other direction, another session, another seat: all refused.
    const SecretKey wrong = relay_kind ? key_of(0x12) : direction_key(pair, 3, 2, kSession);
    const SecretKey other_session = relay_kind ? key_of(0x13) : direction_key(pair, 2, 3, kSession + 1);
    for (const SecretKey* w : {&wrong, &other_session}) {
      copy = k.bytes;
      EXPECT_FALSE(k.opens(copy, *w));
    }
  }
  // The payload never shows in the clear.
  for (auto& k : kinds(seat, direction, payload)) {
    auto hit = std::ranges::search(k.bytes, std::span(payload).subspan(100, 16));
    EXPECT_TRUE(hit.empty()) << k.name;
  }
}

TEST(Sealed, EveryAlteredOrTruncatedDatagramIsRefused) {
  const auto seat = key_of(0x31), pair = key_of(0x32);
  const auto direction = direction_key(pair, 2, 3, kSession);
  for (auto& k : kinds(seat, direction, payload_of(48))) {
    SCOPED_TRACE(k.name);
    const bool relay_kind = k.bytes[0] == 17 || k.bytes[0] == 18 || k.bytes[0] == 22;
    const SecretKey& right = relay_kind ? seat : direction;
    // One bit flipped in any byte after the type (header, body or tag).
    for (std::size_t i = 1; i < k.bytes.size(); ++i) {
      auto altered = k.bytes;
      altered[i] ^= 0x04;
      EXPECT_FALSE(k.opens(altered, right)) << "byte " << i;
    }
    // Any shorter datagram.
    for (std::size_t n = 0; n < k.bytes.size(); ++n) {
      std::vector<std::uint8_t> cut(k.bytes.begin(), k.bytes.begin() + n);
      EXPECT_FALSE(k.opens(cut, right)) << "cut to " << n;
    }
    // A forgery: the right layout, a tag made up.
    auto forged = k.bytes;
    std::fill(forged.end() - kTagSize, forged.end(), 0xAB);
    EXPECT_FALSE(k.opens(forged, right));
  }
}

TEST(Sealed, ParseRefusesLengthsAndTypesOutsideTheFormat) {
  struct Case {
    int type;
    std::size_t size;
    bool parsed;
  };
  const Case cases[] = {
      {17, 39, true},   {17, 38, false},   {17, 40, false}, {18, 33, true},    {18, 34, false},
      {19, 34, true},   {19, 33, false},   {20, 50, true},  {20, 49, false},   {21, 34, true},
      {21, 33, false},  {21, 1434, true},  {21, 1435, false}, {22, 51, true},  {22, 50, false},
      {22, 1451, true}, {22, 1452, false}, {23, 34, true},  {23, 1435, false}, {5, 40, false},
      {16, 40, false},  {24, 40, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(c.size, 0);
    b[0] = static_cast<std::uint8_t>(c.type);
    EXPECT_EQ(parse_sealed(b).has_value(), c.parsed) << "type " << c.type << " size " << c.size;
  }
  EXPECT_FALSE(parse_sealed({}).has_value());
}

TEST(Sealed, DataIsSealedInPlaceBehindItsHeader) {
  const auto direction = direction_key(key_of(0x41), 0, 1, kSession);
  const auto up = up_key(key_of(0x42), kSession);
  const auto payload = payload_of(300);
  std::vector<std::uint8_t> a(kSealedMaxDatagram), b(kSealedMaxDatagram);
  std::ranges::copy(payload, b.begin() + kSealedRelayHeader);
  const std::size_t n = seal_relay_data(a, direction, up, 1, 0, kSession, 5, payload);
  const std::size_t m = seal_relay_data(b, direction, up, 1, 0, kSession, 5,
                                        std::span(b).subspan(kSealedRelayHeader, payload.size()));
  ASSERT_EQ(n, payload.size() + kSealedRelayOverhead);
  ASSERT_EQ(m, n);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin()));
  // Too long a payload, or too small a buffer, is refused.
  std::vector<std::uint8_t> huge(kMaxPayload + 1), roomy(4096), tight(300 + kSealedDataOverhead - 1);
  EXPECT_EQ(seal_direct_data(roomy, direction, 0, kSession, 1, huge), 0u);
  EXPECT_EQ(seal_relay_data(roomy, direction, up, 1, 0, kSession, 1, huge), 0u);
  EXPECT_EQ(seal_direct_data(tight, direction, 0, kSession, 1, payload), 0u);
  EXPECT_EQ(seal_register(roomy, up, kSession, 1, *SocketAddress::parse("[::1]:5")), 0u);
}

TEST(ReplayWindowTest, RepeatsAndTooOldCountersAreRefusedReorderedOnesTaken) {
  struct Step {
    std::uint64_t counter;
    bool fresh;
  };
  const Step steps[] = {
      {0, true},     {0, false},    {5, true},     {3, true},      {3, false},    {5, false},
      {4, true},     {2000, true},  {16, false},   {17, true},     {17, false},   {1999, true},
      {100000, true}, {99999, true}, {98017, true}, {98016, false}, {2000, false}, {100000, false},
      {~std::uint64_t{0} - 1, true}, {100001, false},
  };
  ReplayWindow w;
  for (const auto& s : steps) {
    EXPECT_EQ(w.fresh(s.counter), s.fresh) << s.counter;
    if (w.fresh(s.counter)) w.mark(s.counter);
  }
  w.reset();
  EXPECT_TRUE(w.fresh(3));
}

TEST(SecretKeyTest, HexInAndOutWipeAndDerivationsKeepDirectionsApart) {
  const std::string hex(64, 'a');
  auto k = SecretKey::from_hex(hex);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->to_hex(), hex);
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz",
                          std::string(62, 'a') + " a", std::string()}) {
    EXPECT_FALSE(SecretKey::from_hex(bad)) << bad;
  }
  k->wipe();
  EXPECT_EQ(*k, SecretKey{});
  EXPECT_NE(SecretKey::random(), SecretKey::random());

  const auto pair = key_of(7), seat = key_of(8);
  const std::vector<SecretKey> derived = {direction_key(pair, 0, 1, 1), direction_key(pair, 1, 0, 1),
                                          direction_key(pair, 0, 1, 2), direction_key(key_of(9), 0, 1, 1),
                                          up_key(seat, 1),              down_key(seat, 1),
                                          up_key(seat, 2)};
  for (std::size_t i = 0; i < derived.size(); ++i)
    for (std::size_t j = i + 1; j < derived.size(); ++j) EXPECT_NE(derived[i], derived[j]) << i << " " << j;
  EXPECT_EQ(direction_key(pair, 0, 1, 1), direction_key(pair, 0, 1, 1));
  // A later session is a larger number.
  const auto first = new_session();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_GT(new_session(), first);
}
