// The handlers of the database commands: the active group, loading,
// storing and inspecting the database, removing fingerprints, single
// templates to and from the normal world, and collected blocks.
#include "tee/fingerprint/fp_ta_db_cmds.h"

#include <string.h>

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_fs.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

constexpr uint32_t kBlockTypeMatcher = 1;
constexpr uint32_t kBlockDataOffset = 16;
// Words 1 and 2 of a read request are the finger index and the blob size, so its blob starts at
// byte 12. A write response has only the size in word 1, so its blob starts at byte 8.
constexpr uint32_t kReadBlobOffset = 12;
constexpr uint32_t kWriteBlobOffset = 8;
constexpr uint32_t kPathOffset = 8;

// The index counts 32-bit words, so Word(cmd, 2) reads bytes 8 to 11. The memcpy makes no demand
// on the buffer's alignment; the caller has to rule out a null pointer first.
uint32_t Word(const void* p, uint32_t i) {
  uint32_t w;
  memcpy(&w, static_cast<const uint8_t*>(p) + 4 * i, sizeof w);
  return w;
}

void Put(void* p, uint32_t i, uint32_t w) {
  memcpy(static_cast<uint8_t*>(p) + 4 * i, &w, sizeof w);
}

// The response id in word 0 and the response length.
void Respond(void* rsp, uint32_t* rsp_len, uint32_t cmd, uint32_t len) {
  // Both pointers may be null, which lets handlers call this before they check their own
  // arguments.
  if (rsp != nullptr) Put(rsp, 0, FP_TCI_RSP_ID(cmd));
  if (rsp_len != nullptr) *rsp_len = len;
}

// The large buffer TCI_FP_CMD_SEND_BLOCK_TO_TA collects, and a completed one
// that waits for the inject command.
struct BlockCollection {
  // Owned here while a transfer runs; null means the next block starts a new one.
  uint8_t* buffer;
  // The length the first block announced, which is also the size of the allocation.
  uint32_t total;
  // Bytes copied so far, and so the offset at which the next block's data goes.
  uint32_t written;
  uint32_t received;
  // Owned here until the inject command takes it or it is dropped.
  uint8_t* done;
  uint32_t done_size;
  uint32_t done_type;
};
BlockCollection g_block = {nullptr, 0, 0, 0, nullptr, 0, 0};

// Abandons a transfer. The total is passed as the buffer's length, so it must not be changed
// before this call.
void DropCollection() {
  db_wipe_free(g_block.buffer, g_block.total);
  g_block.buffer = nullptr;
  g_block.total = 0;
  g_block.written = 0;
  g_block.received = 0;
}

void DropCompleted() {
  db_wipe_free(g_block.done, g_block.done_size);
  g_block.done = nullptr;
  g_block.done_size = 0;
  g_block.done_type = 0;
}

// Bytes past the end read as 0, so the completion log can ask for the first four bytes of a block
// that is shorter than that.
uint8_t ByteAt(const uint8_t* p, uint32_t size, uint32_t i) { return i < size ? p[i] : 0; }

// Run when the active group changes or fingerprints are removed, so that what earlier matches
// queued is not carried into the new state. The check queue is cleared only while the
// anti-tape-crack feature is on.
void ClearMatchState() {
  fp_clear_match_fifo();
  if (fp_ta_config->anti_tape_crack_enable) fp_clear_check_queue();
}

}  // namespace

int32_t fp_ta_take_collected_block(uint8_t** block, uint32_t* size, uint32_t* type) {
  if (block == nullptr || size == nullptr || type == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (g_block.done == nullptr) return FP_TA_ERR_NOT_FOUND;
  *block = g_block.done;
  *size = g_block.done_size;
  *type = g_block.done_type;
  // The pointer is cleared without a free because the caller now owns the buffer. Left in place,
  // the next transfer or a release would free it a second time.
  g_block.done = nullptr;
  g_block.done_size = 0;
  g_block.done_type = 0;
  return 0;
}

void fp_ta_release_blocks(void) {
  DropCollection();
  DropCompleted();
}

int32_t process_set_active_group(const void* cmd, void* rsp, uint32_t* rsp_len) {
  Respond(rsp, rsp_len, TCI_FP_CMD_SET_ACTIVE_GROUP, 4);
  if (cmd == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_db_context_t* ctx = fp_get_db_context();
  const uint32_t gid = Word(cmd, 1);
  // The path text is only logged, and only as far as the command buffer
  // reaches.
  const char* path = static_cast<const char*>(cmd) + kPathOffset;
  fp_ta_log(FP_LOG_INFO, "fp_ta process_set_active_group invoked.");
  fp_ta_log(FP_LOG_INFO, "fp_ta gid=%d, path=%.*s", static_cast<int>(gid),
            static_cast<int>(FP_TCI_BUFFER_SIZE - kPathOffset), path);
  // Clearing the old path first means that a failure below leaves no path at all, and a later load
  // or store is then refused instead of reaching the previous group's object.
  memset(ctx->db_path, 0, sizeof ctx->db_path);
  memset(ctx->work_path, 0, sizeof ctx->work_path);
  if (ctx->db != nullptr) fp_db_release_work_path();
  // This changes only the path; a database loaded for the former group stays in memory until the
  // next load. After a switch from group 3 to group 5, db_path is "user_data_5" while
  // db_loaded_path is still "user_data_3", so a store is refused until group 5 has been loaded.
  int32_t r = fp_ta_db_path_generate(ctx, gid);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "%s: end set user db path failed with error[%d]",
              "process_set_active_group", r);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta %s , group id:%d", "fp_ta_set_active_fingerprint_set",
            static_cast<int>(gid));
  // Set only once the path exists, so a failed command keeps the former group id.
  ctx->active_group_id = gid;
  ClearMatchState();
  return 0;
}

int32_t process_load_db(const void* cmd, void* rsp, uint32_t* rsp_len) {
  Respond(rsp, rsp_len, TCI_FP_CMD_LOAD_DB, 8);
  if (rsp != nullptr) Put(rsp, 1, 0);
  fp_ta_log(FP_LOG_INFO, "fp_ta process_load_db invoked.");
  if (cmd != nullptr) {
    fp_ta_log(FP_LOG_INFO, "fp_ta file_len=:%d, data_len:%d", static_cast<int>(Word(cmd, 2)),
              static_cast<int>(Word(cmd, 3)));
  }
  fp_db_context_t* ctx = fp_get_db_context();
  // The lengths in the request are only logged. What is loaded depends on the path and group that
  // set-active-group left in the context, so that command has to come first.
  int32_t r = fp_ta_load_db_from_file(ctx, ctx->active_group_id);
  if (fp_ta_config->mark_filter_enable) {
    fp_load_mark_data_from_file(fp_get_mark_state(), ctx->active_group_id);
  }
  // Done after a failed load too, because the load destroys the previous database before it can
  // fail, and the candidates refer to that database by index.
  fp_delete_candidate_templates();
  return r;
}

int32_t process_store_db(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_rsp is null!", "process_store_db");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_rsp_byte_array_t out = {FP_TCI_RSP_ID(TCI_FP_CMD_STORE_DB), 0, 0};
  // The size is set only after the write has succeeded, so on failure the response still goes out
  // with size 0 and the error is in the return value.
  int32_t r = fp_ta_store_db_to_file(fp_get_db_context(), &out.size);
  if (fp_ta_config->mark_filter_enable) fp_store_mark_data_to_file(fp_get_mark_state());
  memcpy(rsp, &out, sizeof out);
  if (rsp_len != nullptr) *rsp_len = sizeof out;
  fp_ta_log(FP_LOG_DBG, "fp_ta sizeof(fp_rsp_byte_array_t): %d", static_cast<int>(sizeof out));
  fp_ta_log(FP_LOG_DBG, "fp_ta *p_rsp_len:%d", static_cast<int>(sizeof out));
  fp_ta_log(FP_LOG_INFO, "fp_ta process_enrol_store return:(HEX)0x%x, (DEC)%d", r, r);
  return r;
}

int32_t process_remove(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (cmd == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_cmd is null!", "process_remove");
    return FP_TA_ERR_INVALID_INPUT;
  }
  Respond(rsp, rsp_len, TCI_FP_CMD_REMOVE, 4);
  fp_db_context_t* ctx = fp_get_db_context();
  if (ctx->db == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, no database", "process_remove");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t fid32 = Word(cmd, 2);
  int32_t r;
  // A non-zero id removes that one fingerprint, looked up first because deletion works by index.
  // An id of 0 removes the whole set of the active group. An unknown id returns before anything
  // has changed.
  if (fid32 != 0) {
    uint32_t index = 0;
    r = fp_db_get_index_of_id32(ctx->db, fid32, &index);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_index_of_id32 get error:%d", "process_remove", r);
      return r;
    }
    r = fp_db_delete_fingerprint(ctx->db, ctx->active_group_id, index);
  } else {
    db_update_database_id(ctx->db);
    r = fp_db_remove_set(ctx->db, ctx->active_group_id);
  }
  // Removal changes which fingerprint a database index stands for, so the candidates and queued
  // match results are dropped even if the removal reported an error.
  fp_delete_candidate_templates();
  ClearMatchState();
  return r;
}

int32_t process_get_enroll_fids(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta %s", "process_get_enroll_fids");
  // Seven words: the response id, room for five fingerprint ids in words 1 to 5, and the count in
  // word 6.
  if (rsp_len != nullptr) *rsp_len = 28;
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  Put(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_GET_ENROLLED_FIDS));
  fp_db_context_t* ctx = fp_get_db_context();
  // Having no database or no set is an ordinary state here: it answers with count 0 and success.
  if (ctx->db == nullptr || ctx->db->fingerprint_set == nullptr) {
    fp_ta_log(FP_LOG_INFO, "fp_ta Caution!!! fingerprint set has been deleted already!!!!");
    Put(rsp, 6, 0);
    return 0;
  }
  uint32_t ids[FP_DB_MAX_FINGERPRINTS];
  uint32_t count = 0;
  int32_t r = fp_sec_get_enroll_fids(&count, ids);
  // With two fingerprints, words 1 and 2 are filled, words 3 to 5 are not written and word 6 is 2,
  // so the reader has to go by the count.
  for (uint32_t i = 0; i < count; ++i) Put(rsp, 1 + i, ids[i]);
  Put(rsp, 6, count);
  return r;
}

int32_t process_get_template_ids(const void* cmd, void* rsp, uint32_t* rsp_len) {
  // A missing request becomes -1 and fails the same range check. The count is taken as signed, so
  // a word of 0x80000000 or more is negative and is refused as well.
  const int32_t count = cmd != nullptr ? static_cast<int32_t>(Word(cmd, 1)) : -1;
  if (cmd == nullptr || rsp == nullptr || count < 0 || count > FP_TEMPLATE_IDS_MAX) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input parameters error!", "process_get_template_ids");
    return FP_TA_ERR_INVALID_INPUT;
  }
  Respond(rsp, rsp_len, TCI_FP_CMD_GET_TEMPLATE_IDS, static_cast<uint32_t>(count + 61) * 4);
  uint32_t* ids = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rsp) + 8);
  // The request's count is the capacity offered to the matcher; the number it returns goes back in
  // word 1.
  int32_t out = algoGetTemplateId(ids, count);
  Put(rsp, 1, static_cast<uint32_t>(out));
  fp_ta_log(FP_LOG_INFO, "fp_ta process_get_template_ids exit. in cntTemplate:%d, out cntTemplate:%d",
            count, out);
  return 0;
}

int32_t process_get_template_count(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  Respond(rsp, rsp_len, TCI_FP_CMD_GET_TEMPLATE_COUNT, 8);
  fp_db_context_t* ctx = fp_get_db_context();
  // Starts at 0 so that the response has a defined value even if the lookup fails without setting
  // it.
  uint32_t count = 0;
  int32_t r = fp_db_get_fingerprint_count(ctx->db, ctx->active_group_id, &count);
  Put(rsp, 1, count);
  fp_ta_log(FP_LOG_INFO, "fp_ta Template count %d", static_cast<int>(count));
  return r;
}

int32_t process_get_template_size(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 8;
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  Put(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_GET_TEMPLATE_SIZE));
  uint32_t size = 0;
  // This is the packed size of the database now in memory, not the length of the stored object, so
  // the two can differ until the next store.
  int32_t r = fp_ta_get_db_file_size(fp_get_db_context(), &size);
  Put(rsp, 1, size);
  fp_ta_log(FP_LOG_INFO, "fp_ta %s, iRet:%d, template size:%d", "process_get_template_size", r,
            static_cast<int>(size));
  return r;
}

int32_t process_get_template_database_id(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_INFO, "fp_ta process_get_template_database_id invoked.");
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  Respond(rsp, rsp_len, TCI_FP_CMD_GET_TEMPLATE_DB_ID, 16);
  uint64_t id = 0;
  int32_t r = fp_db_get_database_id(fp_get_db_context()->db, &id);
  // The 64-bit id sits at byte 8, with word 1 left unused before it, which makes the response 16
  // bytes long.
  memcpy(static_cast<uint8_t*>(rsp) + 8, &id, sizeof id);
  fp_ta_log(FP_LOG_INFO, "fp_ta get database id: 0x%8x%8x", static_cast<uint32_t>(id >> 32),
            static_cast<uint32_t>(id));
  return r;
}

// Hands one finger's template to the normal world in wrapped form. The fingerprint id goes into
// the wrap, and the read command passes the id found at its own index to the unwrap, so both
// commands must mean the same finger.
int32_t process_ree_fs_finger_write(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_ree_fs_finger_write";
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_db_context_t* ctx = fp_get_db_context();
  const uint32_t index = Word(cmd, 1);
  uint32_t wrapped = 0;
  int32_t r = 0;
  fp_template_t* tpl = nullptr;
  uint8_t fid[FP_DB_ID_SIZE];
  int32_t lookup = fp_db_get_template(ctx->db, ctx->active_group_id, index, &tpl);
  if (lookup == 0) lookup = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id, index, fid);
  // The lookup result is tested first because tpl is set only by a successful lookup. An entry
  // that exists but holds no template data also ends here; its lookup is 0, so the command
  // succeeds with a size of 0.
  if (lookup != 0 || tpl->template_data == nullptr || tpl->template_size == 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: Unable to get finger:%d template", kFn,
              static_cast<int>(index));
    r = lookup;
  } else {
    wrapped = fp_wrapped_size(tpl->template_size);
    if (wrapped > FP_MAX_WRAPPED_TEMPLATE) {
      // A larger blob could not come back through the read command, and
      // from 4,073 bytes would not fit the message that carries it.
      fp_ta_log(FP_LOG_ERR, "fp_ta %s: single finger template size:%d exceed MAX_STORE_CHUNK:%d",
                kFn, static_cast<int>(wrapped), static_cast<int>(FP_MAX_WRAPPED_TEMPLATE));
      r = FP_TA_ERR_TOO_LARGE;
    } else {
      uint32_t out_len = 0;
      r = fp_wrap_crypto(tpl->template_data, tpl->template_size,
                         static_cast<uint8_t*>(rsp) + kWriteBlobOffset, &out_len, fid);
      // With the size back at 0, a failed wrap answers with the 8-byte header alone and no part of
      // the blob is counted in the response length.
      if (r != 0) wrapped = 0;
      fp_ta_log(FP_LOG_INFO, "fp_ta size before wrap:%d, after wrap:%d.",
                static_cast<int>(tpl->template_size), static_cast<int>(wrapped));
    }
  }
  memset(fid, 0, sizeof fid);
  Put(rsp, 1, wrapped);
  // The length is the header plus the blob: a wrapped size of 1,000 gives a response of 1,008
  // bytes.
  Respond(rsp, rsp_len, TCI_FP_CMD_REE_FS_FINGER_WRITE, wrapped + kWriteBlobOffset);
  return r;
}

// The way back for a template: it fills in an entry the database knows by id and size but whose
// data is not in memory.
int32_t process_ree_fs_finger_read(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_ree_fs_finger_read";
  const uint32_t index = cmd != nullptr ? Word(cmd, 1) : 0;
  fp_ta_log(FP_LOG_INFO, "fp_ta %s invoked. finger index:%d", kFn, static_cast<int>(index));
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  Respond(rsp, rsp_len, TCI_FP_CMD_REE_FS_FINGER_READ, 4);
  fp_db_context_t* ctx = fp_get_db_context();
  if (ctx->db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_template_t* tpl = nullptr;
  uint8_t fid[FP_DB_ID_SIZE];
  int32_t r = fp_db_get_template(ctx->db, ctx->active_group_id, index, &tpl);
  if (r == 0) r = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id, index, fid);
  if (r != 0 || tpl->template_data != nullptr) {
    // An entry whose template is in place needs nothing from outside.
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: Unable to get finger:%d template,  the template addr:0x%p",
              kFn, static_cast<int>(index), tpl != nullptr ? tpl->template_data : nullptr);
    return r;
  }
  const uint32_t blob_size = Word(cmd, 2);
  // The size comes from the request, so it is bounded before the unwrap reads that many bytes. The
  // largest blob and its header, 4,068 + 12, fill the 4,080-byte payload exactly.
  if (blob_size > FP_MAX_WRAPPED_TEMPLATE) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: blob size %d exceeds %d", kFn, static_cast<int>(blob_size),
              static_cast<int>(FP_MAX_WRAPPED_TEMPLATE));
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint8_t* plain = nullptr;
  uint32_t plain_len = 0;
  r = fp_unwrap_crypto(static_cast<const uint8_t*>(cmd) + kReadBlobOffset, blob_size, &plain,
                       &plain_len, fid);
  memset(fid, 0, sizeof fid);
  fp_ta_log(FP_LOG_INFO, "fp_ta size before unwrap:%d, after unwrap:%d.",
            static_cast<int>(blob_size), static_cast<int>(plain_len));
  if (r != 0) return r;
  // The entry's recorded size is kept and the new data has to fit it, since code that uses the
  // entry reads template_size bytes from the data pointer.
  if (plain_len != tpl->template_size) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: ca read template unwrap size error: %d, db inside is %d", kFn,
              static_cast<int>(plain_len), static_cast<int>(tpl->template_size));
    db_wipe_free(plain, plain_len);
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The entry takes over the unwrapped buffer itself, so it must not be freed here.
  tpl->template_data = plain;
  return 0;
}

// Assembles a large buffer from consecutive messages. A block carries no offset, so blocks must
// arrive in order. For a total of 10,000 bytes, three calls copy 4,064, 4,064 and 1,872 bytes and
// answer with 5,936, 1,872 and 0 remaining.
int32_t process_send_block_to_ta(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_send_block_to_ta";
  Respond(rsp, rsp_len, TCI_FP_CMD_LOAD_DB, 8);  // this command answers with LOAD_DB's id
  // Word 1 is the number of bytes still expected. It is also 0 when the command fails, so the
  // caller has to check the return value before taking 0 as complete.
  if (rsp != nullptr) Put(rsp, 1, 0);
  if (cmd == nullptr || rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  const uint32_t type = Word(cmd, 1);
  const uint32_t total = Word(cmd, 2);
  fp_ta_log(FP_LOG_INFO, "fp_ta process_send_block_to_ta invoked.");
  fp_ta_log(FP_LOG_INFO, "fp_ta total_len=:%d, data_len:%d", static_cast<int>(total),
            static_cast<int>(Word(cmd, 3)));
  fp_ta_log(FP_LOG_INFO, "fp_ta received ca data cnt: %d", static_cast<int>(g_block.received));
  ++g_block.received;
  if (g_block.buffer == nullptr) {
    // Refusing 0 here also keeps the b[n - 1] of the completion log within the buffer.
    if (total == 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, block of total length 0", kFn);
      DropCollection();
      return FP_TA_ERR_INVALID_INPUT;
    }
    // A new transfer: a completed block nobody took is dropped.
    DropCompleted();
    fp_ta_log(FP_LOG_INFO, "fp_ta %s, starting new assembly.", kFn);
    g_block.buffer = static_cast<uint8_t*>(fp_tee_malloc(total));
    if (g_block.buffer == nullptr) {
      DropCollection();
      return FP_TA_ERR_NO_MEMORY;
    }
    g_block.total = total;
    g_block.written = 0;
  } else if (total != g_block.total) {
    // Each block is copied by the collection's length, so a block that
    // announces another length cannot belong to it.
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, total length %u differs from the collection's %u", kFn,
              total, g_block.total);
    DropCollection();
    return FP_TA_ERR_INVALID_INPUT;
  }
  // While a buffer exists, written is below total, because the block that completes it also
  // detaches it. The subtraction therefore cannot wrap, and each accepted block adds at least one
  // byte.
  uint32_t remaining = g_block.total - g_block.written;
  // The chunk length is derived from the announced total, not from the data length in word 3,
  // which is only logged. Every block except the last therefore has to be full.
  const uint32_t chunk = remaining < FP_MAX_LOAD_CHUNK ? remaining : FP_MAX_LOAD_CHUNK;
  memcpy(g_block.buffer + g_block.written, static_cast<const uint8_t*>(cmd) + kBlockDataOffset,
         chunk);
  g_block.written += chunk;
  remaining -= chunk;
  fp_ta_log(FP_LOG_INFO, "fp_ta %s, assembly_offset:%p, chunk size: %u remaining: %u, MAX_LOAD_CHUNK:%d",
            kFn, static_cast<void*>(g_block.buffer + g_block.written), chunk, remaining,
            static_cast<int>(FP_MAX_LOAD_CHUNK));
  if (remaining != 0) {
    Put(rsp, 1, remaining);
    return 0;
  }
  const uint8_t* b = g_block.buffer;
  const uint32_t n = g_block.total;
  fp_ta_log(FP_LOG_INFO,
            "fp_ta copy ca block data completed!!!! cnt:%d, start:0x%x,0x%x,0x%x,0x%x,end:0x%x,0x%x,0x%x,0x%x",
            static_cast<int>(g_block.received), ByteAt(b, n, 0), ByteAt(b, n, 1), ByteAt(b, n, 2),
            ByteAt(b, n, 3), n >= 4 ? b[n - 4] : 0, n >= 3 ? b[n - 3] : 0, n >= 2 ? b[n - 2] : 0,
            b[n - 1]);
  g_block.received = 0;
  // The type is read from each block, but only the one in the final block decides where the buffer
  // goes: type 1 straight to the matcher, other types into the waiting slot.
  if (type == kBlockTypeMatcher) {
    fp_algo_set_block(g_block.buffer, g_block.total);
  } else {
    // The slot is empty at this point, since the start of this transfer dropped what was in it and
    // only a completed transfer fills it.
    g_block.done = g_block.buffer;
    g_block.done_size = g_block.total;
    g_block.done_type = type;
  }
  // The fields are cleared by hand because the buffer now belongs to the matcher or to the waiting
  // slot; DropCollection would free it under its new owner.
  g_block.buffer = nullptr;
  g_block.total = 0;
  g_block.written = 0;
  return 0;
}

int32_t process_get_ree_fs_operation(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_get_ree_fs_operation";
  fp_ta_log(FP_LOG_INFO, "fp_ta %s invoked.", kFn);
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  const void* op = fp_get_db_context()->ree_fs_operation;
  if (op == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, no operation block", kFn);
    Respond(rsp, rsp_len, TCI_FP_CMD_GET_REE_FS_OPERATION, 4);
    return FP_TA_ERR_INVALID_INPUT;
  }
  Put(rsp, 1, FP_REE_FS_OPERATION_SIZE);
  memcpy(static_cast<uint8_t*>(rsp) + 8, op, FP_REE_FS_OPERATION_SIZE);
  // Word 1 holds the block's size and the block starts at byte 8, so the full response is 8 + 660
  // = 668 bytes.
  Respond(rsp, rsp_len, TCI_FP_CMD_GET_REE_FS_OPERATION, 8 + FP_REE_FS_OPERATION_SIZE);
  return 0;
}
