// The loader and configuration: the map block's cipher and check, the call
// table's order, the version word, the table of entry points, the
// configuration copy and the sensor profile. Every test that starts the
// library runs in a child process, so each sees the library as a freshly
// loaded TA does.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tee/fingerprint/matcher/algo_core.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tee/fingerprint/matcher/map_cipher.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Logged;

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Runs f in a child process with the library as it was loaded.
void Fresh(const std::function<void()>& f) {
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    f();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

std::vector<uint8_t> Block() {
  return std::vector<uint8_t>(algo_map_data(), algo_map_data() + ALGO_MAP_SIZE);
}

class Loader : public fpm_test::MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    fp_matcher_double_reset();
  }
};

TEST(MapCipher, KnownAnswers) {
  // FIPS-197 C.1 through the CBC decipher with a zero IV.
  aes128_ctx_t ctx;
  std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> zero(16, 0), data = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  aes128_set_iv(&ctx, key.data(), zero.data());
  aes128_cbc_decrypt(&ctx, data.data(), 16);
  EXPECT_EQ(data, Hex("00112233445566778899aabbccddeeff"));
  // SP 800-38A F.2.2, CBC-AES128 decryption of four blocks.
  key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<uint8_t> iv = Hex("000102030405060708090a0b0c0d0e0f");
  data = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  aes128_set_iv(&ctx, key.data(), iv.data());
  aes128_cbc_decrypt(&ctx, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"));
  // The forward cipher the sealing tool uses: FIPS-197 C.1.
  key = Hex("000102030405060708090a0b0c0d0e0f");
  aes128_key_expansion(&ctx, key.data());
  data = Hex("00112233445566778899aabbccddeeff");
  aes128_encrypt_block(&ctx, data.data());
  EXPECT_EQ(data, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));

  uint32_t table[256];
  crc32_make_table(table);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(crc32_compute(reinterpret_cast<const uint8_t*>("123456789"), table, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, table, 0), 0u);
}

TEST_F(Loader, StartUpDeciphersOnceAndFillsTheTable) {
  Fresh([] {
    EXPECT_EQ(getIalgorithmVersion(), -1);  // before the block is deciphered
    fp_matcher_double_script()->startup_result = 7;
    ialgorithm_t t;
    memset(&t, 0, sizeof t);
    ASSERT_EQ(getIalgorithm(&t, sizeof t), 7);
    EXPECT_EQ(getIalgorithmVersion(), 602);
    EXPECT_EQ(map_data_encoded, 0u);
    EXPECT_EQ(call_table_unordered, 0u);
    EXPECT_EQ(fp_matcher_double_script()->startup_calls, 1u);
    EXPECT_EQ(algo_call_table[ALGO_CALL_CORE_STARTUP],
              reinterpret_cast<algo_call_t>(algo_core_startup));
    EXPECT_TRUE(Logged("algo lib HD VERSION  : K47C"));
    EXPECT_TRUE(Logged("enum hd_algo_ver     : 602"));
    EXPECT_TRUE(Logged("FWK algo size        : " + std::to_string(sizeof(ialgorithm_t)) + " bytes"));
    EXPECT_FALSE(Logged("fail to decode map data."));
    void* slots[IALGORITHM_SLOTS];
    memcpy(slots, &t, sizeof slots);
    for (int i = 0; i < IALGORITHM_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_EQ(t.enrolGetProgress, &enrolGetProgress);
    EXPECT_EQ(t.imagePreprocess, &image_preprocess);

    // Again: neither deciphered nor permuted a second time.
    std::vector<uint8_t> block = Block();
    std::vector<algo_call_t> calls(algo_call_table, algo_call_table + ALGO_CALL_TABLE_SIZE);
    ialgorithm_t again;
    EXPECT_EQ(getIalgorithm(&again, sizeof again), 7);
    EXPECT_EQ(Block(), block);
    EXPECT_EQ(std::vector<algo_call_t>(algo_call_table, algo_call_table + ALGO_CALL_TABLE_SIZE),
              calls);
    EXPECT_EQ(memcmp(&again, &t, sizeof t), 0);
    EXPECT_EQ(fp_matcher_double_script()->startup_calls, 2u);
  });
}

TEST_F(Loader, CorruptedMapBlockIsLoggedAndStartUpGoesOn) {
  Fresh([] {
    algo_map_store[ALGO_MAP_IV_SIZE + 100] ^= 0x01;
    fp_matcher_double_script()->startup_result = 5;
    ialgorithm_t t;
    memset(&t, 0, sizeof t);
    EXPECT_EQ(getIalgorithm(&t, sizeof t), 5);
    EXPECT_TRUE(Logged("fail to decode map data."));
    EXPECT_EQ(map_data_encoded, 1u);
    EXPECT_EQ(algo_map_deciphered(), 1u);
    EXPECT_EQ(call_table_unordered, 0u);  // put in order all the same
    EXPECT_EQ(fp_matcher_double_script()->startup_calls, 1u);
    EXPECT_EQ(t.predictFingerSpoof, &predict_finger_spoof);
    // The version word is stored all the same.
    EXPECT_EQ(getIalgorithmVersion(), 602);
    std::vector<uint8_t> block = Block();
    tee_host::ClearTrace();
    EXPECT_EQ(getIalgorithm(&t, sizeof t), 5);
    EXPECT_EQ(Block(), block);  // not deciphered a second time
    EXPECT_FALSE(Logged("fail to decode map data."));
  });
  // A damaged IV garbles only the first block: the check still fails.
  Fresh([] {
    algo_map_store[3] ^= 0x80;
    ialgorithm_t t;
    EXPECT_EQ(getIalgorithm(&t, sizeof t), 0);
    EXPECT_TRUE(Logged("fail to decode map data."));
    EXPECT_EQ(getIalgorithmVersion(), 602);
  });
}

TEST_F(Loader, TableOfAnotherSizeOrNoTable) {
  Fresh([] {
    // A smaller size is logged and the start-up made, but nothing is
    // written: filling the 84 bytes would run past the caller's table.
    ialgorithm_t t;
    memset(&t, 0, sizeof t);
    fp_matcher_double_script()->startup_result = 3;
    EXPECT_EQ(getIalgorithm(&t, 80), 3);
    EXPECT_TRUE(Logged("FATAL ERROR!!!!! input sizeof(ialgorithm_t) : 80 bytes, is not equal to lib :" +
                       std::to_string(sizeof(ialgorithm_t))));
    ialgorithm_t zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&t, &zero, sizeof t), 0);
    EXPECT_EQ(fp_matcher_double_script()->startup_calls, 1u);
    // A larger one is logged and filled.
    struct {
      ialgorithm_t table;
      uint32_t tail;
    } big;
    memset(&big, 0, sizeof big);
    tee_host::ClearTrace();
    const int larger = static_cast<int>(sizeof(ialgorithm_t)) + 4;
    EXPECT_EQ(getIalgorithm(&big.table, larger), 3);
    EXPECT_TRUE(Logged("FATAL ERROR!!!!! input sizeof(ialgorithm_t) : " + std::to_string(larger) +
                       " bytes, is not equal to lib :" + std::to_string(sizeof(ialgorithm_t))));
    EXPECT_EQ(big.table.isFingerJudge, &fernwick_isFingerJudge);
    EXPECT_EQ(big.tail, 0u);
    fp_matcher_double_script()->startup_result = 0;
    EXPECT_EQ(getIalgorithm(nullptr, sizeof t), 0);
    EXPECT_TRUE(Logged("[Error] getIalgorithm: INPUT ialgorithm ptr is NULL."));
    EXPECT_EQ(getIalgorithmVersion(), 602);
  });
}

// Sets the deciphered block's index array and permutes the stored table
// again.
void Indices(const std::vector<std::pair<int, uint16_t>>& set) {
  for (auto [i, k] : set) memcpy(algo_map_data() + ALGO_MAP_INDEX_OFFSET + 2 * i, &k, 2);
}

TEST_F(Loader, CallTablePermutation) {
  Fresh([] {
    ialgorithm_t t;
    ASSERT_EQ(getIalgorithm(&t, sizeof t), 0);
    // Identity order on a table of marked entries.
    std::vector<algo_call_t> marks(ALGO_CALL_TABLE_SIZE);
    for (int i = 0; i < ALGO_CALL_TABLE_SIZE; ++i) {
      marks[i] = reinterpret_cast<algo_call_t>(static_cast<uintptr_t>(0x1000 + i));
      memcpy(algo_map_data() + ALGO_MAP_INDEX_OFFSET + 2 * i, &i, 2);
    }
    auto load = [&] { memcpy(algo_call_table, marks.data(), sizeof algo_call_table); };
    load();
    // Entries 5 and 6 swap; entries 7 and 8 both go to 0 (the last wins,
    // no collision); entry 9 names 1000, outside the table.
    Indices({{5, 6}, {6, 5}, {7, 0}, {8, 0}, {0, 999}, {999, 7}, {9, 1000}});
    EXPECT_EQ(algo_permute_call_table(), -1);  // the index of 1000
    EXPECT_EQ(algo_call_table[6], marks[5]);
    EXPECT_EQ(algo_call_table[5], marks[6]);
    EXPECT_EQ(algo_call_table[0], marks[8]);
    EXPECT_EQ(algo_call_table[999], marks[0]);
    EXPECT_EQ(algo_call_table[7], marks[999]);
    EXPECT_EQ(algo_call_table[9], nullptr);
    // A collision: two entries for index 3.
    load();
    Indices({{9, 3}});
    EXPECT_EQ(algo_permute_call_table(), -1);
    // No memory for the copy: the table stays in stored order.
    load();
    tee_host::FailAllocationsAfter(0);
    EXPECT_EQ(algo_permute_call_table(), -1);
    EXPECT_EQ(std::vector<algo_call_t>(algo_call_table, algo_call_table + ALGO_CALL_TABLE_SIZE),
              marks);
  });
}

TEST_F(Loader, ConfigurationAndSensorProfile) {
  struct Case {
    int32_t type, orient;
    uint32_t ex;
    algo_sensor_profile_t want;
  };
  // enable, flag 1, width, model, flag 2, height, reserved, scale
  const Case cases[] = {
      {1, 1, 0, {1, 1, 88, 0, 1, 112, 0, 800}},   {1, 0, 0, {1, 1, 108, 0, 1, 88, 0, 800}},
      {2, 0, 0, {1, 1, 132, 2, 1, 112, 0, 400}},  {4, 0, 0, {0, 1, 176, 4, 1, 64, 0, 600}},
      {9, 1, 0, {1, 1, 64, 10, 1, 80, 0, 800}},   {9, 0, 1, {1, 1, 80, 10, 1, 64, 0, 800}},
      {10, 0, 0, {1, 1, 176, 6, 1, 64, 0, 800}},  {11, 1, 0, {1, 1, 56, 10, 1, 64, 0, 800}},
      {12, 0, 0, {1, 1, 36, 23, 1, 160, 0, 800}}, {12, 0, 1, {1, 1, 40, 23, 1, 168, 0, 800}},
      {13, 0, 1, {1, 1, 46, 23, 1, 160, 0, 800}}, {14, 1, 0, {1, 1, 64, 27, 1, 80, 0, 800}},
      {14, 0, 0, {1, 1, 80, 27, 1, 64, 0, 800}},  {14, 1, 1, {1, 1, 40, 27, 1, 168, 0, 800}},
  };
  fp_ta_config->ext_image_width = 40;
  fp_ta_config->ext_image_height = 168;
  for (const Case& c : cases) {
    fp_ta_config->sv_image_preprocess_ex_flag = c.ex;
    algo_config_t cfg = {};
    cfg.sensor_type = c.type;
    cfg.orientation_flag = c.orient;
    memset(&algo_sensor_profile, 0x55, sizeof algo_sensor_profile);
    algoConfigInit(&cfg);
    EXPECT_EQ(memcmp(&algo_sensor_profile, &c.want, sizeof c.want), 0)
        << "type " << c.type << " t " << c.orient << " ex " << c.ex;
  }
  EXPECT_TRUE(Logged("[alg] detected SENSOR_TYPE_4E58"));
  EXPECT_TRUE(Logged("[alg] using border grow (40, 168)"));

  // An unknown type leaves the profile alone.
  algo_sensor_profile_t before = algo_sensor_profile;
  algo_config_t bad = {};
  bad.sensor_type = 3;
  algoConfigInit(&bad);
  EXPECT_TRUE(Logged("chip type error, algo init failed!"));
  EXPECT_EQ(memcmp(&algo_sensor_profile, &before, sizeof before), 0);

  // Words 1 to 8 come back; the sensor type and words 9 to 13 are 0.
  algo_config_t cfg;
  int32_t* w = &cfg.sensor_type;
  for (int i = 0; i < 14; ++i) w[i] = 100 + i;
  algo_debug_print = 1;
  algoConfigInit(&cfg);
  EXPECT_TRUE(Logged("algoConfigInit: total update template num=102"));
  EXPECT_TRUE(Logged("algoConfigInit: enrol area TH=105, enrol quality TH=106"));
  EXPECT_TRUE(Logged("algoConfigInit: overlap area TH=107"));
  algo_config_t got;
  memset(&got, 0x77, sizeof got);
  EXPECT_EQ(algoConfigGet(&got), &got);
  const int32_t* g = &got.sensor_type;
  for (int i = 0; i < 14; ++i) EXPECT_EQ(g[i], i >= 1 && i <= 8 ? 100 + i : 0) << i;
  // The dynamic form changes the copy, not the profile.
  before = algo_sensor_profile;
  w[7] = 55;
  w[0] = 1;
  algoConfigDynamic(&cfg);
  EXPECT_TRUE(Logged("algoConfigDynamic: overlap area TH=55"));
  algo_debug_print = 0;
  EXPECT_EQ(algoConfigGet(&got)->overlay, 55);
  EXPECT_EQ(memcmp(&algo_sensor_profile, &before, sizeof before), 0);
}

TEST_F(Loader, EnrolProgressIsTheSessionsSignedByte) {
  algo_enrol_session_head_t head = {100};
  EXPECT_EQ(enrolGetProgress(&head), 100);
  head.progress = -3;
  EXPECT_EQ(enrolGetProgress(&head), -3);
  EXPECT_EQ(enrolGetProgress(nullptr), 0);
}

}  // namespace
