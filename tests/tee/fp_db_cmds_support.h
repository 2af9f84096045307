// A normal-world client driving the database commands as the HAL does, over
// a TA whose heap, matcher table and context are set up in-process (the
// initialisation command is not part of these tests).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_cmds.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"
#include "tests/tee/fp_test_support.h"

namespace fp_cmd_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kInout =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr uint32_t kOutput =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);

// One answered message: the result, the response record (payload) and the
// reported size.
struct Reply {
  int32_t result;
  Bytes payload;
  uint32_t rsp_len;
  uint32_t Word(size_t i) const {
    uint32_t w;
    memcpy(&w, payload.data() + 4 * i, 4);
    return w;
  }
};

class DbClient : public fp_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    SetLogLevel(3);
    fwk_malloc_init(0);
    fp_matcher_double_reset();
    ialgorithm_t table;
    getIalgorithm(&table, sizeof table);
    uint8_t burn[4];
    fp_secure_random(burn, sizeof burn);
    fp_db_context_reset();
    ctx_ = fp_get_db_context();
    live_ = tee_host::LiveAllocations();
  }
  void TearDown() override {
    if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
    fp_db_context_reset();
    fp_ta_release_blocks();
    EXPECT_EQ(tee_host::LiveAllocations(), live_) << "leak";
    EXPECT_EQ(tee_host::BufferOverruns(), 0u);
    ClientTest::TearDown();
  }

  // Sends command `words[0]` with the following words and then `data`.
  Reply Send(const std::vector<uint32_t>& words, const Bytes& data = {}) {
    Bytes m(FP_TCI_MESSAGE_SIZE, 0);
    const uint32_t len = FP_TCI_PAYLOAD_SIZE, sn = 9;
    memcpy(m.data(), &len, 4);
    memcpy(m.data() + 4, &sn, 4);
    memcpy(m.data() + 8, words.data(), 4 * words.size());
    if (!data.empty()) memcpy(m.data() + 8 + 4 * words.size(), data.data(), data.size());
    uint32_t size = static_cast<uint32_t>(m.size());
    int32_t r = static_cast<int32_t>(Invoke(FP_TA_CMD_FINGERPRINT, kInout, m.data(), &size));
    Reply out{r, Bytes(m.begin() + 8, m.end()), 0};
    memcpy(&out.rsp_len, m.data() + 4, 4);
    return out;
  }
  int32_t SetGroup(uint32_t gid) { return Send({TCI_FP_CMD_SET_ACTIVE_GROUP, gid}).result; }
  int32_t Load() { return Send({TCI_FP_CMD_LOAD_DB, 0, 0, 0}).result; }
  int32_t Store(uint32_t* size = nullptr) {
    Reply r = Send({TCI_FP_CMD_STORE_DB});
    if (size != nullptr) *size = r.Word(2);
    return r.result;
  }
  uint32_t Count() { return Send({TCI_FP_CMD_GET_TEMPLATE_COUNT}).Word(1); }
  // Adds a finger in-process to the loaded database; returns its index.
  uint32_t AddFinger(const Bytes& tpl, uint64_t sid = 0) {
    fp_template_t t;
    t.template_data = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(tpl.size())));
    memcpy(t.template_data, tpl.data(), tpl.size());
    t.template_size = static_cast<uint32_t>(tpl.size());
    uint32_t index = 99;
    EXPECT_EQ(fp_db_add_fingerprint(ctx_->db, ctx_->active_group_id, sid, &t, &index), 0);
    return index;
  }
  fp_fingerprint_t* Entry(uint32_t index) {
    fp_fingerprint_t* fp = nullptr;
    if (ctx_->db == nullptr ||
        fp_db_get_fingerprint(ctx_->db, ctx_->active_group_id, index, &fp) != 0) {
      return nullptr;
    }
    return fp;
  }
  Bytes TemplateAt(uint32_t index) {
    fp_fingerprint_t* fp = Entry(index);
    if (fp == nullptr || fp->ftemplate.template_data == nullptr) return {};
    return Bytes(fp->ftemplate.template_data,
                 fp->ftemplate.template_data + fp->ftemplate.template_size);
  }
  // Empties an entry's template in place, as if it had stayed outside.
  void DropTemplate(uint32_t index) {
    fp_fingerprint_t* fp = Entry(index);
    ASSERT_NE(fp, nullptr);
    fp_tee_free(fp->ftemplate.template_data);
    fp->ftemplate.template_data = nullptr;
  }
  uint32_t Fid(uint32_t index) {
    fp_fingerprint_t* fp = Entry(index);
    return fp != nullptr ? trim_id_32(fp->fingerprint_id) : 0;
  }

  fp_db_context_t* ctx_ = nullptr;
  uint32_t live_ = 0;
};

}  // namespace fp_cmd_test
