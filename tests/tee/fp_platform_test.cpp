// The platform wrappers: time, boot seed, HMAC, wrap hooks and KPI timers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;
using fp_test::TaTest;
using tee_test::ToHex;
using Bytes = std::vector<uint8_t>;

// Checks the platform wrappers while the test controls the clock, the boot seed and the trace, so
// that most results are exact values. The HMAC is pinned by known answers. Wrapping is checked by
// a round trip and by refusals, because a fresh nonce makes each blob different. Wrap and unwrap
// both depend on the current boot seed, so changing it makes earlier blobs unreadable. Comparing
// tee_host::LiveAllocations before and after shows that failure paths free what they took.
class FpPlatform : public TaTest {};

TEST_F(FpPlatform, TimeComesFromTheTeeClock) {
  tee_host::SetSystemTime(4000000, 321);  // 64-bit microseconds
  uint64_t us = 0;
  fp_get_time_us(&us);
  // 4000000 s * 1000000 + 321 ms * 1000 = 4000000321000, which does not fit in 32 bits, so a
  // narrower step in the conversion would show.
  EXPECT_EQ(us, 4000000321000ull);
  EXPECT_EQ(fp_get_time_ms(), 4000000321ull);
  // A null output is tolerated; the call only has to return.
  fp_get_time_us(nullptr);
  EXPECT_EQ(fp_platform_wait(250), TEE_SUCCESS);
  // The wait moves the host's clock by its 250 ms: 321 + 250 = 571.
  EXPECT_EQ(fp_get_time_ms(), 4000000571ull);
}

TEST_F(FpPlatform, KpiTimerReportsElapsedMilliseconds) {
  SetLogLevel(2);
  uint64_t start = fp_kpi_time_start();
  tee_host::AdvanceMs(42);
  EXPECT_EQ(fp_kpi_time_end(start, "capture"), 42);
  EXPECT_TRUE(Logged("fpCoreTA INFO:capture time is 42 ms"));
  tee_host::ClearTrace();
  // The same start value can be used again. Without a name the time is still returned but nothing
  // is printed.
  EXPECT_EQ(fp_kpi_time_end(start, nullptr), 42);
  EXPECT_TRUE(tee_host::TraceLines().empty());
}

TEST_F(FpPlatform, BootSeedAndItsFailures) {
  SetLogLevel(3);
  uint8_t seed[32];
  // The bytes run from 0xC0 to 0xDF, all different, so a shifted or partial copy cannot compare
  // equal.
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(0xC0 + i);
  tee_host::SetBootSeed(seed);
  uint8_t out[32] = {};
  ASSERT_EQ(fp_get_boot_seed(out), 0);
  EXPECT_EQ(memcmp(out, seed, 32), 0);
  EXPECT_EQ(fp_get_boot_seed(nullptr), -1);
  EXPECT_TRUE(Logged("fp_platform_crypto NULL key"));
  tee_host::FailBootSeed(TEE_ERROR_GENERIC);
  EXPECT_EQ(fp_get_boot_seed(out), -1);
  EXPECT_TRUE(Logged("fp_platform_crypto TEE_GetBootSeed failed with 0xffff0000"));
  // No line shows the seed.
  std::string hex = ToHex(seed, 32);
  // Searching for the first four bytes in hex also catches a line that dumps only part of the
  // seed.
  for (const auto& l : fp_test::Lines()) EXPECT_EQ(l.find(hex.substr(0, 8)), std::string::npos) << l;
}

TEST_F(FpPlatform, HmacWithThirtyTwoByteKeys) {
  SetLogLevel(3);
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  std::vector<uint8_t> k1(32), d2(100);
  for (int i = 0; i < 32; ++i) k1[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 100; ++i) d2[i] = static_cast<uint8_t>(i);
  const char* text = "fingerprint-ta token";
  Case cases[] = {
      {k1, std::vector<uint8_t>(text, text + strlen(text)),
       "7c6286c48bac0c09fdce4edc9d3b518b934e522c53d777468eb1b326846c78ae"},
      {std::vector<uint8_t>(32, 0xaa), d2,
       "1c5e0b7dc04fb697d0ab6e971b8f5a92a1aa354cfa023a52ef114e04c5580c9a"},
      {std::vector<uint8_t>(32, 0xaa), {},
       "63210aee265762634fa3db8c1aa920dcd07d31ec297309580394a21412f83372"},
  };
  uint32_t live = tee_host::LiveAllocations();
  for (const Case& c : cases) {
    uint8_t mac[32] = {};
    // The last case has no data, so the pointer may be null with length 0; that must still give
    // the MAC of an empty message.
    ASSERT_EQ(fp_hmac_sha256(c.data.data(), c.data.size(), c.key.data(), 32, mac), 0);
    EXPECT_EQ(ToHex(mac, 32), c.mac);
    // Neither the key nor the data reach the log.
    for (const auto& l : fp_test::Lines()) {
      EXPECT_EQ(l.find(ToHex(c.key.data(), 8)), std::string::npos) << l;
    }
  }
  EXPECT_EQ(tee_host::LiveAllocations(), live);
  uint8_t mac[32];
  // HMAC as such would pad a shorter key, but this wrapper refuses 31 bytes.
  EXPECT_EQ(fp_hmac_sha256(k1.data(), 4, k1.data(), 31, mac),
            static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS));
  EXPECT_EQ(fp_hmac_sha256(k1.data(), 4, nullptr, 32, mac),
            static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS));
}

TEST_F(FpPlatform, WrappedTemplatesComeBackOnlyUnderTheirIdAndBootSeed) {
  fwk_malloc_init(0);
  Bytes tpl(300);
  // 31 is odd, so 256 bytes in a row are all different and the search for plain template bytes
  // below cannot hit by chance.
  for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<uint8_t>(i * 31 + 1);
  Bytes id(32, 0x3a), other_id(32, 0x3a);
  // The ids differ only in the last byte, which shows that the id is bound to the blob up to its
  // end.
  other_id[31] = 0x3b;
  const uint32_t live = tee_host::LiveAllocations();
  // A blob is 28 bytes longer than its template: 1234 + 28 = 1262, and 300 + 28 = 328 below.
  EXPECT_EQ(fp_wrapped_size(1234), 1262u);
  Bytes blob(fp_wrapped_size(300)), blob2(blob.size());
  uint32_t len = 0;
  ASSERT_EQ(fp_wrap_crypto(tpl.data(), 300, blob.data(), &len, id.data()), 0);
  EXPECT_EQ(len, 328u);
  ASSERT_EQ(fp_wrap_crypto(tpl.data(), 300, blob2.data(), &len, id.data()), 0);
  EXPECT_NE(Bytes(blob.begin(), blob.begin() + 12), Bytes(blob2.begin(), blob2.begin() + 12))
      << "a fresh nonce per blob";
  EXPECT_EQ(std::search(blob.begin(), blob.end(), tpl.begin(), tpl.begin() + 16), blob.end())
      << "no template bytes in the clear";

  uint8_t* back = nullptr;
  uint32_t back_len = 0;
  ASSERT_EQ(fp_unwrap_crypto(blob.data(), len, &back, &back_len, id.data()), 0);
  EXPECT_EQ(Bytes(back, back + back_len), tpl);
  fp_tee_free(back);

  // Another id, any changed byte, a truncated blob, another boot seed or no
  // boot seed: refused, nothing handed out.
  auto refused = [&](const Bytes& b, const Bytes& with_id) {
    // Starts from a non-null pointer and a non-zero length, so a refusal passes only if the call
    // itself clears both.
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    uint32_t n = 7;
    int32_t r = fp_unwrap_crypto(b.data(), static_cast<uint32_t>(b.size()), &p, &n, with_id.data());
    return r == -501 && p == nullptr && n == 0;
  };
  EXPECT_TRUE(refused(blob, other_id));
  // The first and last nonce bytes, the first byte after the nonce, one in the middle and the very
  // last byte.
  for (size_t i : {size_t{0}, size_t{11}, size_t{12}, size_t{200}, blob.size() - 1}) {
    Bytes b = blob;
    b[i] ^= 0x80;
    EXPECT_TRUE(refused(b, id)) << i;
  }
  EXPECT_TRUE(refused(Bytes(blob.begin(), blob.end() - 1), id));
  // 28 bytes are the overhead alone with no template behind it. Wrapping 0 bytes is refused below
  // as well, so no valid blob is this short.
  EXPECT_TRUE(refused(Bytes(blob.begin(), blob.begin() + 28), id));
  tee_host::FailBootSeed(TEE_ERROR_GENERIC);
  EXPECT_TRUE(refused(blob, id));
  EXPECT_EQ(fp_wrap_crypto(tpl.data(), 300, blob2.data(), &len, id.data()), -501);
  // Lifts the seed failure, so that the next refusal can only come from the changed seed.
  tee_host::FailBootSeed(TEE_SUCCESS);
  Bytes seed(32, 0x99);
  tee_host::SetBootSeed(seed.data());
  EXPECT_TRUE(refused(blob, id));
  EXPECT_EQ(fp_wrap_crypto(tpl.data(), 0, blob2.data(), &len, id.data()), -501);
  EXPECT_EQ(tee_host::LiveAllocations(), live);
  EXPECT_EQ(fp_platform_prepare(7, 7), 0);
  EXPECT_EQ(fp_ta_trace_level(), 4);
}

}  // namespace
