// The fingerprint demo's gatekeeper stand-in: the token layout byte by byte
// (little-endian ids, big-endian type and timestamp), and a MAC check that
// takes its own tokens only, refusing every changed byte and another key.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tools/fp-demo/gatekeeper.h"

namespace {

using fp_demo::Gatekeeper;

std::vector<uint8_t> Key(uint8_t first) {
  std::vector<uint8_t> k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

TEST(FpDemoGatekeeper, EnrolTokenLayout) {
  const Gatekeeper g(Key(1));
  const std::vector<uint8_t> t = g.MintEnrolToken(0x0102030405060708ull, 0x1112131415161718ull, 0x2122232425ull);
  ASSERT_EQ(t.size(), 69u);
  const std::vector<uint8_t> head(t.begin(), t.begin() + 37);
  const std::vector<uint8_t> want = {
      0x00,                                            // version
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // challenge
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // user id
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // authenticator id: the user's credential
      0x00, 0x00, 0x00, 0x01,                          // password
      0x00, 0x00, 0x00, 0x21, 0x22, 0x23, 0x24, 0x25,  // timestamp
  };
  EXPECT_EQ(head, want);
  const fp_demo::AuthToken p = fp_demo::ParseToken(t.data());
  EXPECT_EQ(p.version, 0);
  EXPECT_EQ(p.challenge, 0x0102030405060708ull);
  EXPECT_EQ(p.user_id, 0x1112131415161718ull);
  EXPECT_EQ(p.authenticator_id, 0x1112131415161718ull);
  EXPECT_EQ(p.authenticator_type, 1u);
  EXPECT_EQ(p.timestamp, 0x2122232425ull);
}

TEST(FpDemoGatekeeper, MacTakesOnlyUnchangedTokensUnderTheSameKey) {
  const Gatekeeper g(Key(1));
  const std::vector<uint8_t> t = g.MintEnrolToken(42, 7, 1000);
  EXPECT_TRUE(g.MacValid(t.data()));
  EXPECT_FALSE(Gatekeeper(Key(2)).MacValid(t.data()));
  // A token minted the same way under another key differs in its MAC only.
  const std::vector<uint8_t> other = Gatekeeper(Key(2)).MintEnrolToken(42, 7, 1000);
  EXPECT_TRUE(std::equal(t.begin(), t.begin() + 37, other.begin()));
  EXPECT_FALSE(std::equal(t.begin() + 37, t.end(), other.begin() + 37));
  for (size_t i = 0; i < t.size(); ++i) {
    std::vector<uint8_t> bad = t;
    bad[i] ^= 0x01;
    EXPECT_FALSE(g.MacValid(bad.data())) << "byte " << i;
  }
}

}  // namespace
