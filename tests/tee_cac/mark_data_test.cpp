// The mark data object "fp_mark_cfg_0" in TEE storage: store and load, the
// check byte, size limits, missing and unreadable objects, storage faults, a
// reboot, and the database commands that carry it.
#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tests/tee_cac/mark_support.h"

namespace {

using fp_test::Logged;
using mark_test::kN;
using mark_test::MarkTest;

using Bytes = std::vector<uint8_t>;

class MarkData : public MarkTest {
 protected:
  // A map in memory: count and a recognisable slope per pixel.
  void FillMap(uint32_t count, float offset) {
    memcpy(st_->global_data, &count, 4);
    for (int i = 0; i < kN; ++i) Slope()[i] = offset + 0.0001f * static_cast<float>(i);
  }
  Bytes Memory() { return Bytes(st_->global_data, st_->global_data + MARK_DATA_SIZE); }
  Bytes Stored() {
    uint32_t size = 0;
    if (fp_tee_fs_get_filesize("fp_mark_cfg_0", &size) != 0 || size == 0) return {};
    Bytes b(size);
    if (fp_tee_fs_read("fp_mark_cfg_0", b.data(), size) != static_cast<int32_t>(size)) return {};
    return b;
  }
  bool Empty() {
    for (uint32_t i = 0; i < MARK_DATA_SIZE; ++i) {
      if (st_->global_data[i] != 0) return false;
    }
    return true;
  }
};

TEST_F(MarkData, StoreThenLoadRoundTrips) {
  FillMap(7, 0.9f);
  ASSERT_EQ(fp_store_mark_data_to_file(st_), 0) << "a store before any load names the object";
  const Bytes stored = Stored();
  ASSERT_EQ(stored.size(), 38408u);
  uint8_t x = 0;
  for (uint8_t b : stored) x ^= b;
  EXPECT_EQ(x, 0);
  EXPECT_EQ(stored[5] | stored[6] | stored[7], 0) << "the check byte is the low byte";
  const Bytes kept = Memory();
  memset(st_->global_data, 0x5A, MARK_DATA_SIZE);
  ASSERT_EQ(fp_load_mark_data_from_file(st_, 3), 0);
  EXPECT_EQ(Memory(), kept);
  EXPECT_STREQ(st_->path, "fp_mark_cfg_0") << "whatever group is asked for";
  EXPECT_TRUE(Logged("mark fpsensor mark data path:fp_mark_cfg_0 len:13"));
  EXPECT_TRUE(Logged("mark read mark data file size:38408!"));
  // A new boot: the object is still there.
  tee_host::Reboot();
  memset(st_->global_data, 0, MARK_DATA_SIZE);
  ASSERT_EQ(fp_load_mark_data_from_file(st_, 0), 0);
  EXPECT_EQ(Memory(), kept);
}

TEST_F(MarkData, DamagedOrLongObjectsAreRefusedAndClearTheMap) {
  FillMap(3, 1.1f);
  ASSERT_EQ(fp_store_mark_data_to_file(st_), 0);
  const Bytes good = Stored();
  struct Case {
    const char* what;
    Bytes object;
    int32_t result;
  };
  Bytes flipped = good;
  flipped[1000] ^= 0x24;
  Bytes spare = good;
  spare.resize(38664, 0xEE);
  Bytes too_long = good;
  too_long.resize(38665, 0);
  Bytes too_short(good.begin(), good.begin() + 100);
  too_short[4] = 0;
  uint8_t x = 0;
  for (uint8_t b : too_short) x ^= b;
  too_short[4] = x;  // its own bytes XOR to 0
  // A short object is checked like any other, its missing bytes counting
  // as zeros: it loads when its bytes XOR to 0, else its XOR is returned.
  Bytes short_map(MARK_DATA_SIZE, 0);
  std::copy(too_short.begin(), too_short.end(), short_map.begin());
  Bytes short_bad = too_short;
  short_bad[50] ^= 0x11;
  const Case cases[] = {
      {"one byte flipped", flipped, 0x24},
      {"256 spare bytes", spare, 0},
      {"one byte more", too_long, -507},
      {"a short object", too_short, 0},
      {"a short object, damaged", short_bad, 0x11},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fp_tee_fs_write("fp_mark_cfg_0", c.object.data(), c.object.size()), 0);
    FillMap(9, 2.0f);
    EXPECT_EQ(fp_load_mark_data_from_file(st_, 0), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(Memory(), c.object.size() < MARK_DATA_SIZE ? short_map : Bytes(good.begin(), good.end()))
          << c.what;
    } else {
      EXPECT_TRUE(Empty()) << c.what << ": removal stays off";
    }
  }
  EXPECT_TRUE(Logged("mark crc verify mark data error !"));
  EXPECT_TRUE(Logged("mark mark data file size too big!!!"));
}

TEST_F(MarkData, MissingOrUnreadableObjectsLeaveRemovalOff) {
  FillMap(5, 1.0f);
  EXPECT_EQ(fp_load_mark_data_from_file(st_, 0), 0) << "no object: an empty map";
  EXPECT_TRUE(Empty());
  EXPECT_TRUE(Logged("mark get file size failed !"));

  FillMap(5, 1.0f);
  ASSERT_EQ(fp_store_mark_data_to_file(st_), 0);
  for (bool at_read : {false, true}) {
    tee_host::FailObjectReads("fp_mark_cfg_0", TEE_ERROR_CORRUPT_OBJECT, at_read);
    FillMap(5, 1.0f);
    EXPECT_LT(fp_load_mark_data_from_file(st_, 0), 0) << at_read;
    EXPECT_TRUE(Empty()) << at_read;
    tee_host::ClearReadFaults();
  }
  EXPECT_TRUE(Logged("mark read mark data failed !"));
  EXPECT_EQ(fp_load_mark_data_from_file(nullptr, 0), -501);
  EXPECT_EQ(fp_store_mark_data_to_file(nullptr), -501);
  EXPECT_TRUE(Logged("fp_store_mark_data_to_file: input parame is NULL"));
}

// A store that fails or is cut short by a crash at any storage step leaves
// the object stored before, or the new one, whole.
TEST_F(MarkData, StorageFaultsLoseNothingStoredBefore) {
  FillMap(1, 0.5f);
  ASSERT_EQ(fp_store_mark_data_to_file(st_), 0);
  const Bytes first = Stored();
  for (uint32_t step = 0; step < 4; ++step) {
    for (bool crash : {false, true}) {
      FillMap(2, 1.5f);
      const Bytes second = (crc_init(st_->global_data, MARK_DATA_SIZE), Memory());
      if (crash) {
        tee_host::CrashStorageAfter(step);
      } else {
        tee_host::FailStorageWritesAfter(step);
      }
      const int32_t r = fp_store_mark_data_to_file(st_);
      EXPECT_TRUE(r == 0 || r == -507) << r;
      if (r != 0) {
        EXPECT_EQ(Memory(), second) << "the map in memory is kept";
      }
      tee_host::Reboot();
      memset(st_->global_data, 0, MARK_DATA_SIZE);
      ASSERT_EQ(fp_load_mark_data_from_file(st_, 0), 0) << step << crash;
      const Bytes now = Memory();
      EXPECT_TRUE(now == first || now == second) << step << crash;
      // Back to the first object for the next round.
      ASSERT_EQ(fp_tee_fs_write("fp_mark_cfg_0", first.data(), first.size()), 0);
    }
  }
  tee_host::FailStorageWritesAfter(0);
  EXPECT_EQ(fp_store_mark_data_to_file(st_), -507);
  EXPECT_TRUE(Logged("mark write fp_mark_cfg_0 failed, iRet:"));
}

}  // namespace
