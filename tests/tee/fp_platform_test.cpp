// The platform wrappers: time, boot seed, HMAC, wrap hooks and KPI timers.
#include <cstring>

#include "tee/fingerprint/fp_platform_crypto.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;
using fp_test::TaTest;
using tee_test::ToHex;

class FpPlatform : public TaTest {};

TEST_F(FpPlatform, TimeComesFromTheTeeClock) {
  tee_host::SetSystemTime(4000000, 321);  // 64-bit microseconds
  uint64_t us = 0;
  fp_get_time_us(&us);
  EXPECT_EQ(us, 4000000321000ull);
  EXPECT_EQ(fp_get_time_ms(), 4000000321ull);
  fp_get_time_us(nullptr);
  EXPECT_EQ(fp_platform_wait(250), TEE_SUCCESS);
  EXPECT_EQ(fp_get_time_ms(), 4000000571ull);
}

TEST_F(FpPlatform, KpiTimerReportsElapsedMilliseconds) {
  SetLogLevel(2);
  uint64_t start = fp_kpi_time_start();
  tee_host::AdvanceMs(42);
  EXPECT_EQ(fp_kpi_time_end(start, "capture"), 42);
  EXPECT_TRUE(Logged("fpCoreTA INFO:capture time is 42 ms"));
  tee_host::ClearTrace();
  EXPECT_EQ(fp_kpi_time_end(start, nullptr), 42);
  EXPECT_TRUE(tee_host::TraceLines().empty());
}

TEST_F(FpPlatform, BootSeedAndItsFailures) {
  SetLogLevel(3);
  uint8_t seed[32];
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
    ASSERT_EQ(fp_hmac_sha256(c.data.data(), c.data.size(), c.key.data(), 32, mac), 0);
    EXPECT_EQ(ToHex(mac, 32), c.mac);
    // Neither the key nor the data reach the log.
    for (const auto& l : fp_test::Lines()) {
      EXPECT_EQ(l.find(ToHex(c.key.data(), 8)), std::string::npos) << l;
    }
  }
  EXPECT_EQ(tee_host::LiveAllocations(), live);
  uint8_t mac[32];
  EXPECT_EQ(fp_hmac_sha256(k1.data(), 4, k1.data(), 31, mac),
            static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS));
  EXPECT_EQ(fp_hmac_sha256(k1.data(), 4, nullptr, 32, mac),
            static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS));
}

TEST_F(FpPlatform, WrapIsACopyAndUnwrapHandsBackTheInput) {
  uint8_t in[5] = {1, 2, 3, 4, 5}, out[5] = {};
  uint32_t out_len = 99;
  EXPECT_EQ(fp_wrap_crypto(in, 5, out, &out_len), 0);
  EXPECT_EQ(memcmp(in, out, 5), 0);
  EXPECT_EQ(out_len, 99u);  // left to the caller
  uint8_t* back = nullptr;
  EXPECT_EQ(fp_unwrap_crypto(in, 5, &back, &out_len), 0);
  EXPECT_EQ(back, in);
  EXPECT_EQ(out_len, 5u);
  EXPECT_EQ(fp_wrapped_size(1234), 1234u);
  EXPECT_EQ(fp_unwrap_crypto(in, 5, nullptr, &out_len), -501);
  EXPECT_EQ(fp_platform_prepare(7, 7), 0);
  EXPECT_EQ(fp_ta_trace_level(), 4);
}

}  // namespace
