// The command channel as a normal-world client sees it: the entry point's
// parameter checks, the message rules, the dispatcher and its table, and the
// IFAA command ids.
#include <cstring>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::ClientTest;
using fp_test::Logged;

// Drives the TA's entry point as a client does: a test builds a request with Message, passes it
// through Send or straight through Invoke, and checks the TEE result, the words written back, the
// reported size and the trace. Request and response share one buffer, so tests that expect
// untouched bytes copy it before the call. kRows is a second statement of the command table, held
// against fp_ta_cmd_table row by row. Tests that look for a log line set the log level before they
// send.
constexpr uint32_t kInout = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
// The wrong type for command 3 but the right one for the IFAA commands, which refuse kInout in
// turn.
constexpr uint32_t kOutput = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
// No command answers "not implemented".
constexpr int32_t kPending = static_cast<int32_t>(TEE_ERROR_NOT_IMPLEMENTED);

// Reads word i in host byte order, through memcpy because the bytes carry no alignment promise.
// There is no bounds check: the buffer must hold at least 4 * i + 4 bytes. Word 0 is cmdLen on the
// way in and the result on the way out; word 1 is sn and then the response length.
uint32_t Word(const std::vector<uint8_t>& m, size_t i) {
  uint32_t w;
  memcpy(&w, m.data() + 4 * i, 4);
  return w;
}

void SetWord(std::vector<uint8_t>& m, size_t i, uint32_t w) { memcpy(m.data() + 4 * i, &w, 4); }

// A message: header {cmdLen, sn}, command id in payload word 0, and a
// recognisable pattern in the rest of the payload.
std::vector<uint8_t> Message(uint32_t cmd_id, uint32_t cmd_len = 4, uint32_t sn = 77,
                             size_t size = FP_TCI_MESSAGE_SIZE) {
  // The size must be at least 12, as three words are written below without a check.
  std::vector<uint8_t> m(size);
  // The factor 7 is odd, so the pattern repeats only after 256 bytes and a shifted or cleared
  // payload shows up. Byte 12, the first one the header and id leave alone, is 12 * 7 + 3 = 87.
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  SetWord(m, 0, cmd_len);
  SetWord(m, 1, sn);
  SetWord(m, 2, cmd_id);
  return m;
}

class Channel : public ClientTest {
 protected:
  // Sends a message through command 3; returns the TEE result.
  TEEC_Result Send(std::vector<uint8_t>& m, uint32_t* size_out = nullptr,
                   uint32_t types = kInout) {
    // The size goes in as the buffer's length and comes back as what the TA reports; it is handed
    // on whatever the result, since refused messages have their size checked too.
    uint32_t size = static_cast<uint32_t>(m.size());
    TEEC_Result r = Invoke(FP_TA_CMD_FINGERPRINT, types, m.data(), &size);
    if (size_out != nullptr) *size_out = size;
    return r;
  }
};

// Nine combinations get one answer, among them the correct types for command 3 and the unknown
// command 99, so the refusal depends on neither command nor types.
TEST_F(Channel, NullBufferIsRefusedBeforeAnythingElse) {
  for (uint32_t cmd : {FP_TA_CMD_FINGERPRINT, FP_TA_CMD_IFAA_GET_FP_ID_LIST, 99u}) {
    for (uint32_t types : {kInout, 0u, kOutput}) {
      uint32_t size = 4088;
      EXPECT_EQ(Invoke(cmd, types, nullptr, &size), TEE_ERROR_BAD_PARAMETERS)
          << cmd << " " << types;
    }
  }
}

TEST_F(Channel, WrongParameterTypesAndShortBuffersTouchNothing) {
  SetLogLevel(1);
  // Two wrong directions, and a correct first parameter followed by a second one that should be
  // absent.
  const uint32_t wrong_types[] = {
      kOutput,
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE),
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE),
  };
  for (uint32_t types : wrong_types) {
    // A fresh message for each pass, so that a stray write in one cannot carry over into the next.
    std::vector<uint8_t> m = Message(TCI_FP_CMD_GET_VERSION);
    const std::vector<uint8_t> before = m;
    uint32_t size = 0;
    EXPECT_EQ(Send(m, &size, types), TEE_ERROR_BAD_PARAMETERS) << types;
    EXPECT_EQ(m, before) << types;
  }
  // A buffer shorter than the message is refused; nothing is read or written
  // past it (the kit's guard bytes would count an overrun).
  for (size_t n : {size_t{12}, size_t{4087}}) {
    // 12 bytes is the least Message can fill: the header and the command id with no payload behind
    // them.
    std::vector<uint8_t> m = Message(TCI_FP_CMD_GET_VERSION, 4, 77, n);
    const std::vector<uint8_t> before = m;
    EXPECT_EQ(Send(m), TEE_ERROR_BAD_PARAMETERS) << n;
    EXPECT_EQ(m, before);
  }
  EXPECT_TRUE(Logged("fpCoreTA ERR:fp_ta_entry bad params"));
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
}

TEST_F(Channel, OverlongCmdLenIsRefusedAndThePayloadKept) {
  // 4089 is one more than the largest accepted length. Only word 0 may change: it takes the
  // result, while sn and everything from byte 8 on stay as sent.
  std::vector<uint8_t> m = Message(TCI_FP_CMD_INIT, 4089, 1234);
  const std::vector<uint8_t> before = m;
  uint32_t size = 0;
  EXPECT_EQ(static_cast<int32_t>(Send(m, &size)), -506);
  EXPECT_EQ(static_cast<int32_t>(Word(m, 0)), -506);
  EXPECT_EQ(Word(m, 1), 1234u);
  // The size is worked out from word 1, which still holds the sn: 1234 + 8 = 1242.
  EXPECT_EQ(size, 1234u + 8);
  EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), before.begin() + 8));

  // cmdLen 4088 is the largest accepted.
  m = Message(TCI_FP_CMD_GET_AUTHENTICATOR_VERSION, 4088);
  EXPECT_EQ(static_cast<int32_t>(Send(m)), 0);
  // The response repeats the command id with the top bit set: id 28 is 0x1C, which gives
  // 0x8000001C.
  EXPECT_EQ(Word(m, 2), 0x8000001Cu);
}

TEST_F(Channel, CmdLenTooShortForACommandIdIsRefused) {
  SetLogLevel(1);
  // The bytes behind a short command are zero, which would read as
  // TCI_FP_CMD_INIT: such a message is refused like an over-long one.
  for (uint32_t cmd_len : {0u, 1u, 3u}) {
    SCOPED_TRACE(cmd_len);
    std::vector<uint8_t> m = Message(TCI_FP_CMD_RESERVED_19, cmd_len, 321);
    const std::vector<uint8_t> before = m;
    uint32_t size = 0;
    EXPECT_EQ(static_cast<int32_t>(Send(m, &size)), -506);
    EXPECT_EQ(static_cast<int32_t>(Word(m, 0)), -506);
    EXPECT_EQ(Word(m, 1), 321u);
    // As with an over-long command, word 1 is still the sn, so the size is 321 + 8 = 329.
    EXPECT_EQ(size, 321u + 8);
    EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), before.begin() + 8));
  }
  EXPECT_TRUE(Logged("fp_ta_entry TA Vessimund: Error, invalid data length (< 4)."));
  // Four bytes hold the id and reach the handler.
  std::vector<uint8_t> m = Message(TCI_FP_CMD_GET_AUTHENTICATOR_VERSION, 4);
  EXPECT_EQ(static_cast<int32_t>(Send(m)), 0);
  EXPECT_EQ(Word(m, 2), 0x8000001Cu);
}

TEST_F(Channel, CommandIdsOutsideTheTable) {
  SetLogLevel(3);
  // 51 is the first id past the table. The last two are negative when read as signed, so they
  // would slip under an upper limit compared in int32_t.
  for (uint32_t id : {51u, 52u, 0x80000000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> m = Message(id);
    EXPECT_EQ(static_cast<int32_t>(Send(m)), -512) << id;
    EXPECT_EQ(static_cast<int32_t>(Word(m, 0)), -512);
  }
  // Written by the first pass; sn 77 and cmdLen 4 are the defaults of Message.
  EXPECT_TRUE(Logged("fp_ta_entry cmd: Unknown Cmd, sn=77, cmdLen :4, cmd_id:51"));
  EXPECT_FALSE(Logged("table confused"));
  EXPECT_STREQ(fp_ta_command_name(51), "Unknown Cmd");
}

TEST_F(Channel, ReportedSizeIsTheResponseLengthPlusHeaderWithinTheBuffer) {
  // A handler that writes no response length leaves the client's sn there.
  std::vector<uint8_t> m = Message(TCI_FP_CMD_RESERVED_19, 4, 40);
  const std::vector<uint8_t> before = m;
  uint32_t size = 0;
  // The handler's result does not matter here, only the size, 40 + 8 = 48, and the untouched
  // payload.
  Send(m, &size);
  EXPECT_EQ(Word(m, 1), 40u);
  EXPECT_EQ(size, 48u);
  EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), before.begin() + 8));
  // A huge sn never makes the reported size exceed the buffer or wrap.
  m = Message(TCI_FP_CMD_RESERVED_19, 4, 0xFFFFFFFCu);
  Send(m, &size);
  EXPECT_EQ(size, FP_TCI_MESSAGE_SIZE);
  // A larger client buffer is accepted; only the message part is used.
  m = Message(TCI_FP_CMD_RESERVED_19, 4, 8, 5000);
  Send(m, &size);
  // 8 + 8, taken from the sn and not from the 5000 bytes offered.
  EXPECT_EQ(size, 16u);
}

// The table against the command list it must hold.
struct Row {
  const char* name;
  fp_ta_cmd_handler_t handler;
};
// The position of a row is its command id, so the order matters and a new command goes in at its
// own id. Several ids may share a handler: 19 and 20 do, and so do the last three, 48 to 50.
const Row kRows[] = {
    {"TCI_FP_CMD_INIT", fp_ta_init},
    {"TCI_FP_CMD_DEINIT", fp_ta_exit},
    {"TCI_FP_CMD_SET_ACTIVE_GROUP", process_set_active_group},
    {"TCI_FP_CMD_PRE_ENROLL", process_pre_enroll},
    {"TCI_FP_CMD_REMOVE", process_remove},
    {"TCI_FP_CMD_STORE_DB", process_store_db},
    {"TCI_FP_CMD_WAIT_FOR_FINGER", process_wait_for_finger},
    {"TCI_FP_CMD_CHECK_FINGER_PRESENT", process_check_finger_present},
    {"TCI_FP_CMD_CAPTURE_IMAGE", process_capture_img},
    {"TCI_FP_CMD_START_ENROLL", process_start_enroll},
    {"TCI_FP_CMD_ENROLL_IMG", process_enroll_img},
    {"TCI_FP_CMD_BEGIN_AUTHENTICATE", process_begin_authenticate},
    {"TCI_FP_CMD_AUTHENTICATE", process_authenticate},
    {"TCI_FP_CMD_END_AUTHENTICATE", process_end_authenticate},
    {"TCI_FP_CMD_GET_ENROLLED_FIDS", process_get_enroll_fids},
    {"TCI_FP_CMD_GET_REL_COORDS", process_get_rel_coords},
    {"TCI_FP_CMD_GET_IMAGE_QUALITY", process_get_image_quality},
    {"TCI_FP_CMD_GET_TEMPLATE_IDS", process_get_template_ids},
    {"TCI_FP_CMD_SET_PROPERTY", process_set_property},
    {"TCI_FP_CMD_RESERVED_19", process_cmd_reserved},
    {"TCI_FP_CMD_RESERVED_20", process_cmd_reserved},
    {"TCI_FP_CMD_GET_IMGAGE_DIMENTION", process_get_image_dimention},
    {"TCI_FP_CMD_CHECKBOARD_TEST", process_check_board_test},
    {"TCI_FP_CMD_GET_VERSION", process_get_version},
    {"TCI_FP_CMD_AUTHORIZE_ENROL", process_authorize_enrol},
    {"TCI_FP_CMD_GET_TEMPLATE_DB_ID", process_get_template_database_id},
    {"TCI_FP_CMD_WAKEUP", process_wakeup},
    {"TCI_FP_CMD_GET_LAST_IDENTIFY_ID", process_get_last_identify_id},
    {"TCI_FP_CMD_GET_AUTHENTICATOR_VERSION", process_get_authenticator_ver},
    {"TCI_FP_CMD_READ_REG", process_read_reg},
    {"TCI_FP_CMD_GET_TEE_INFO", process_get_tee_info},
    {"TCI_FP_CMD_INJECT", process_inject},
    {"TCI_FP_CMD_END_ENROLL", process_end_enroll},
    {"TCI_FP_CMD_GET_TEMPLATE_SIZE", process_get_template_size},
    {"TCI_FP_CMD_LOAD_DB", process_load_db},
    {"TCI_FP_CMD_SET_AUTH_TOKEN_KEY", process_set_auth_token_key},
    {"TCI_FP_CMD_STORE_SPLIT_BMP", process_store_split_bmp},
    {"TCI_FP_CMD_UPDATE_TEMPLATE", process_update_template},
    {"TCI_FP_CMD_GET_TEMPLATE_COUNT", process_get_template_count},
    {"TCI_FP_CMD_TA_CONFIG", process_config_ta_feature},
    {"TCI_FP_CMD_RETRIVE_IMAGE", process_retrive_image},
    {"TCI_FP_CMD_DEBUG_FINGER_DETECT", process_debug_finger_detect},
    {"TCI_FP_CMD_DEEP_SLEEP", process_deep_sleep},
    {"TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE", process_dbg_finger_status_verficate},
    {"TCI_FP_CMD_SEND_BLOCK_TO_TA", process_send_block_to_ta},
    {"TCI_FP_CMD_GET_REE_FS_OPERATION", process_get_ree_fs_operation},
    {"TCI_FP_CMD_REE_FS_FINGER_WRITE", process_ree_fs_finger_write},
    {"TCI_FP_CMD_REE_FS_FINGER_READ", process_ree_fs_finger_read},
    {"TCI_FP_GET_IC_PARA", process_unsupport_cmd},
    {"TCI_FP_CMD_SPLIT_HUGE_BUFFER_2_TA", process_unsupport_cmd},
    {"TCI_FP_CMD_INDICATE_HUGE_BUFFER_2_CA", process_unsupport_cmd},
};
// The dispatch test indexes kRows up to TCI_FP_CMD_COUNT, so a table of another length must stop
// the build rather than be read past its end.
static_assert(sizeof kRows / sizeof kRows[0] == TCI_FP_CMD_COUNT, "51 commands");

// The commands run in id order, INIT and then DEINIT first, so the later handlers are called after
// fp_ta_exit. That is why no particular result is expected of them, only that it is not kPending
// and that word 0 agrees with it.
TEST_F(Channel, EveryRowDispatchesToItsHandler) {
  SetLogLevel(3);
  for (uint32_t id = 0; id < TCI_FP_CMD_COUNT; ++id) {
    SCOPED_TRACE(kRows[id].name);
    EXPECT_EQ(fp_ta_cmd_table[id].id, id);
    EXPECT_STREQ(fp_ta_cmd_table[id].name, kRows[id].name);
    EXPECT_STREQ(fp_ta_command_name(id), kRows[id].name);
    EXPECT_EQ(fp_ta_cmd_table[id].handler, kRows[id].handler);

    // Through the channel the command reaches its handler, which is built.
    tee_host::ClearTrace();
    std::vector<uint8_t> m = Message(id, 4, 5);
    TEEC_Result r = Send(m);
    EXPECT_NE(static_cast<int32_t>(r), kPending);
    EXPECT_EQ(static_cast<int32_t>(Word(m, 0)), static_cast<int32_t>(r));
    EXPECT_TRUE(Logged(std::string("fp_ta_entry cmd: ") + kRows[id].name + ", sn=5, cmdLen :4, cmd_id:" +
                       std::to_string(id)));
  }
}

TEST_F(Channel, IfaaCommandIdsAreRouted) {
  for (uint32_t cmd : {FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID, FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION,
                       FP_TA_CMD_IFAA_GET_FP_ID_LIST}) {
    SCOPED_TRACE(cmd);
    uint8_t buf[20] = {};
    uint32_t size = sizeof buf;
    // Reaches its query.
    EXPECT_NE(Invoke(cmd, kOutput, buf, &size), TEE_ERROR_BAD_PARAMETERS);
    size = sizeof buf;
    EXPECT_EQ(Invoke(cmd, kInout, buf, &size), TEE_ERROR_BAD_PARAMETERS);
  }
  uint8_t buf[4] = {};
  // One byte less than the four that the version takes.
  uint32_t size = 3;
  EXPECT_EQ(Invoke(FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, kOutput, buf, &size),
            TEE_ERROR_SHORT_BUFFER);
  SetLogLevel(1);
  size = 4;
  // 2 and 4 are the neighbours of command 3. Wrong types would give the same result, so the log
  // line below is what shows that the id was the reason.
  for (uint32_t cmd : {0u, 2u, 4u, 0x7FFF0000u, 0x7FFF0004u}) {
    EXPECT_EQ(Invoke(cmd, kInout, buf, &size), TEE_ERROR_BAD_PARAMETERS) << cmd;
  }
  EXPECT_TRUE(Logged("fp_ta_entry invalid command ID: 7fff0004"));
}

TEST_F(Channel, ArbitraryMessagesGetAResultAndStayInTheirBuffer) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    // A linear congruential generator with a fixed seed, so each run sends the same 300 messages.
    // The low bits of such a generator have short periods, hence the shift, which leaves values of
    // 24 bits.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> m(FP_TCI_MESSAGE_SIZE + next() % 64);
    for (auto& b : m) b = static_cast<uint8_t>(next());
    // Half of the lengths fall below 4200, close enough to 4088 to land on both sides of it, and
    // half of the ids fall below 60, so that both table rows and ids just past the table come up.
    uint32_t cmd_len = next() % 2 ? next() % 4200 : next();
    uint32_t id = next() % 2 ? next() % 60 : next();
    // Set after the random fill, which would overwrite them. Word 1 keeps its random value, so the
    // size check below also meets huge response lengths.
    SetWord(m, 0, cmd_len);
    SetWord(m, 2, id);
    uint32_t size = 0;
    int32_t r = static_cast<int32_t>(Send(m, &size));
    // The branches follow the order of the TA's checks: length 2 with id 55 is expected to give
    // -506, not -512.
    if (cmd_len > 4088 || cmd_len < 4) {
      EXPECT_EQ(r, -506) << cmd_len << " " << id;
    } else if (id > 50) {
      EXPECT_EQ(r, -512) << cmd_len << " " << id;
    } else {
      EXPECT_NE(r, kPending) << cmd_len << " " << id;
    }
    EXPECT_EQ(static_cast<int32_t>(Word(m, 0)), r);
    EXPECT_LE(size, m.size());
  }
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
}

TEST_F(Channel, ProcessCommandRefusesNull) {
  // Calls the dispatcher directly, because through the channel a null buffer is already refused
  // with TEE_ERROR_BAD_PARAMETERS.
  EXPECT_EQ(fp_ta_process_command(nullptr), -501);
}

}  // namespace
