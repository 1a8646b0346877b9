#include "tunnel/datagram.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrune;
using namespace kestrune::tunnel;

namespace {
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }
constexpr std::uint64_t kKey = 0x0102030405060708ULL;
}  // namespace

TEST(Datagram, ControlLayoutsAreBigEndianAndExact) {
  std::vector<std::uint8_t> out(64);
  std::size_t n = encode_register(out, kKey, SocketAddress::v4({192, 0, 2, 7}, 0xABCD));
  out.resize(n);
  EXPECT_EQ(out, bytes({1, 1, 2, 3, 4, 5, 6, 7, 8, 192, 0, 2, 7, 0xAB, 0xCD}));
  auto d = decode(out);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<Register>(*d), (Register{kKey, SocketAddress::v4({192, 0, 2, 7}, 0xABCD)}));

  out.assign(64, 0);
  out.resize(encode_probe(out, kKey, 9));
  EXPECT_EQ(out, bytes({3, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(std::get<Probe>(*decode(out)), (Probe{kKey, 9}));

  out.assign(64, 0);
  out.resize(encode_probe_reply(out, kKey, 4));
  EXPECT_EQ(out, bytes({4, 1, 2, 3, 4, 5, 6, 7, 8, 4}));
  EXPECT_EQ(std::get<ProbeReply>(*decode(out)), (ProbeReply{kKey, 4}));

  out.assign(64, 0);
  out.resize(encode_registered(out));
  EXPECT_EQ(out, bytes({2}));
  EXPECT_TRUE(std::holds_alternative<Registered>(*decode(out)));

  // Register carries an IPv4 address only.
  std::vector<std::uint8_t> big(64);
  EXPECT_EQ(encode_register(big, kKey, *SocketAddress::parse("[::1]:5")), 0u);
}

TEST(Datagram, DataLayoutsCarryPayloadUnchanged) {
  std::vector<std::uint8_t> payload(kMaxPayload);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> out(kReceiveBufferSize);

  std::size_t n = encode_relay_data(out, kKey, 3, payload);
  ASSERT_EQ(n, kReceiveBufferSize);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 10), bytes({6, 1, 2, 3, 4, 5, 6, 7, 8, 3}));
  auto rd = std::get<RelayData>(*decode(std::span(out.data(), n)));
  EXPECT_EQ(rd.key, kKey);
  EXPECT_EQ(rd.slot, 3);
  EXPECT_TRUE(std::ranges::equal(rd.payload, payload));

  n = encode_relayed_data(out, 2, payload);
  ASSERT_EQ(n, 1402u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 2);
  auto ed = std::get<RelayedData>(*decode(std::span(out.data(), n)));
  EXPECT_EQ(ed.slot, 2);
  EXPECT_TRUE(std::ranges::equal(ed.payload, payload));

  n = encode_direct_data(out, payload);
  ASSERT_EQ(n, 1401u);
  EXPECT_EQ(out[0], 5);
  EXPECT_TRUE(std::ranges::equal(std::get<DirectData>(*decode(std::span(out.data(), n))).payload, payload));

  // Encoding in place: the payload already sits behind the header.
  std::vector<std::uint8_t> inplace(kReceiveBufferSize);
  std::copy(payload.begin(), payload.end(), inplace.begin() + 10);
  n = encode_relay_data(inplace, kKey, 1, std::span(inplace).subspan(10, kMaxPayload));
  ASSERT_EQ(n, kReceiveBufferSize);
  EXPECT_TRUE(std::ranges::equal(std::span(inplace).subspan(10), payload));

  // Too large a payload, or too small an output, is refused.
  std::vector<std::uint8_t> huge(kMaxPayload + 1);
  std::vector<std::uint8_t> roomy(4096);
  EXPECT_EQ(encode_direct_data(roomy, huge), 0u);
  EXPECT_EQ(encode_relay_data(roomy, kKey, 1, huge), 0u);
  EXPECT_EQ(encode_relayed_data(roomy, 1, huge), 0u);
  std::vector<std::uint8_t> tiny(9);
  EXPECT_EQ(encode_probe(tiny, kKey, 1), 0u);
  EXPECT_EQ(encode_relay_data(tiny, kKey, 1, {}), 0u);
}

TEST(Datagram, DecodeAcceptsOnlyTheLengthsEachTypeAllows) {
  struct Case {
    int type;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {1, 15, true},   {1, 14, false},  {1, 16, false},   {2, 1, true},      {2, 2, false},
      {3, 10, true},   {3, 9, false},   {3, 11, false},   {4, 10, true},     {4, 11, false},
      {5, 1, true},    {5, 1401, true}, {5, 1402, false}, {6, 9, false},     {6, 10, true},
      {6, 1410, true}, {6, 1411, false}, {7, 1, false},   {7, 2, true},      {7, 1402, true},
      {7, 1403, false}, {0, 10, false}, {8, 10, false},   {255, 1, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(c.size, 0);
    b[0] = static_cast<std::uint8_t>(c.type);
    EXPECT_EQ(decode(b).has_value(), c.accepted) << "type " << c.type << " size " << c.size;
  }
  EXPECT_FALSE(decode({}).has_value());
}
