// libFuzzer target: a session of the fingerprint TA as the HAL drives it
// after start-up, on the sensor chip model. Each input starts from a fresh
// session in which TCI_FP_CMD_INIT succeeded on one of the chips the service
// can initialise, with group 1 active and its stored database of two
// fingers loaded. The input then plays a sequence of steps, each a command
// message, something done to the sensor (a finger laid at one of two
// placements, lifted or dragged, a flat object, a noise-like touch) or to
// the matcher core's scripted stand-in (which candidate the identifications
// find, whether updates take), so that the handlers' bodies are reached and
// not only their guards. The stand-in answers quickly, and its matches,
// enrolments and updates take the handlers down their full paths.
//
// Input: byte 0 picks the chip; then steps. A step is an op byte: below
// kSensorOps it names a command (the fingerprint commands by id, then the
// three IFAA queries, modulo their number), followed by a two-byte
// little-endian length and that many bytes, copied into the message after
// the command id (the rest of the 4088 bytes is zero); from kSensorOps on
// it acts on the sensor or the stand-in.
//
// Every message keeps the channel's rules (the kit's guard bytes intact, the
// handler's result in the first word, a reported size within the buffer),
// and after the input the service is ended with TCI_FP_CMD_DEINIT: then the
// TA must hold no allocation, and the stand-in no template and no call out
// of order.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_client_api.h"
#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/sensor/fp_tee_spi.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee/fuzz_tci_support.h"
#include "tee/fingerprint/testing/sensor_globals.h"

namespace {

#define SESSION_CHECK(cond, what)                                                            \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      fprintf(stderr, "session rule broken: %s (step %u, command 0x%x)\n", what, g_step, \
              g_command);                                                                    \
      abort();                                                                               \
    }                                                                                        \
  } while (0)

uint32_t g_step = 0;
uint32_t g_command = 0;

// The fingerprint commands, and the IFAA queries after them.
constexpr uint32_t kFingerprintCommands = TCI_FP_CMD_COUNT;
const uint32_t kIfaa[] = {FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID,
                          FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, FP_TA_CMD_IFAA_GET_FP_ID_LIST};
constexpr uint32_t kCommandOps = kFingerprintCommands + sizeof kIfaa / sizeof kIfaa[0];

// Ops on the sensor and the stand-in.
constexpr uint8_t kSensorOps = 0xF0;
enum : uint8_t {
  kLift = kSensorOps,
  kPlace0,  // placements of the finger: kPlace0 .. kPlace0 + kPlacements - 1
  kFlat = kPlace0 + 2,  // kPlacements
  kNoise,
  kDragRight,
  kDragDown,
  // The stand-in's next identifications: candidate 0 or 1 wins, or none.
  kMatch0,
  kMatch1,
  kMatchNone,
  // Whether its template updates take the sub-template.
  kUpdateTakes,
};

struct Chip {
  uint16_t hw_id;
  int width, height;
  float valley, ridge;
};
const Chip kChips[] = {{0x4E36, 64, 80, 30.0f, 44.0f},
                       {0x4C21, 88, 112, 27.0f, 38.0f},
                       {0x4D12, 56, 64, 30.0f, 44.0f},
                       {0x4E58, 64, 80, 30.0f, 44.0f},
                       {0x4E14, 36, 160, 30.0f, 44.0f}};
constexpr size_t kChipCount = sizeof kChips / sizeof kChips[0];

constexpr int kPlacements = 2;

struct Touches {
  fpsensor::BaseField place[kPlacements];
  fpsensor::BaseField flat, noise;
};
Touches g_touches[kChipCount];

std::string g_storage;
const fp_spi_config_t kBootSpiConfig = fp_spi_config;

// The stored database of group 1: two fingers whose template objects the
// stand-in unpacks.
std::vector<fuzz_tci::StoredObject> g_objects;

std::vector<uint8_t> ScriptedTemplate(uint32_t serial) {
  std::vector<uint8_t> t(64, 0);
  const uint32_t magic = 0x54504C31;
  memcpy(t.data(), &magic, 4);
  memcpy(t.data() + 4, &serial, 4);
  return t;
}

// The kit, the storage and the TA's load-time state as a freshly loaded TA
// would have them: a TA instance is destroyed with its last session, but its
// globals stay in this process.
void FreshStart() {
  std::error_code ec;
  std::filesystem::remove_all(g_storage, ec);
  tee_host::Reset(g_storage);
  fuzz_tci::RestartRandom();
  memset(fp_ta_config, 0, sizeof *fp_ta_config);
  fp_ta_config->log_level = 3;
  fp_ta_state_reset();
  fp_spi_config = kBootSpiConfig;
  memset(&g_fpsensor_data, 0, sizeof g_fpsensor_data);
  fp_device_test::ResetDeviceGlobals();
  fwk_malloc_init(0);
  fp_matcher_double_reset();
  fp_db_context_reset();
  fuzz_tci::Store(g_objects);
}

struct Message {
  uint8_t bytes[FP_TCI_MESSAGE_SIZE];
};

// One command through the channel; its result.
int32_t Invoke(TEEC_Session* session, uint32_t command_op, const uint8_t* payload, size_t length) {
  std::unique_ptr<Message> m(new Message);
  memset(m->bytes, 0, sizeof m->bytes);
  TEEC_Operation op = {};
  uint32_t command = FP_TA_CMD_FINGERPRINT;
  if (command_op < kFingerprintCommands) {
    g_command = command_op;
    // The payload's length and a sequence number, then the command id and
    // its words.
    const uint32_t payload_size = FP_TCI_PAYLOAD_SIZE, sn = g_step;
    memcpy(m->bytes, &payload_size, 4);
    memcpy(m->bytes + 4, &sn, 4);
    memcpy(m->bytes + 8, &command_op, 4);
    if (length > sizeof m->bytes - 12) length = sizeof m->bytes - 12;
    if (length > 0) memcpy(m->bytes + 12, payload, length);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  } else {
    command = kIfaa[command_op - kFingerprintCommands];
    g_command = command;
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  }
  op.params[0].tmpref = {m->bytes, static_cast<uint32_t>(sizeof m->bytes)};
  uint32_t origin = 0;
  const TEEC_Result r = TEEC_InvokeCommand(session, command, &op, &origin);
  SESSION_CHECK(tee_host::BufferOverruns() == 0, "written past the end of a memory reference");
  SESSION_CHECK(op.params[0].tmpref.size <= sizeof m->bytes, "reported size beyond the buffer");
  if (command != FP_TA_CMD_FINGERPRINT) return static_cast<int32_t>(r);
  int32_t header;
  memcpy(&header, m->bytes, sizeof header);
  SESSION_CHECK(static_cast<int32_t>(r) == header, "result differs from the message header");
  SESSION_CHECK(op.params[0].tmpref.size >= 8, "reported size below the header");
  return header;
}

int32_t Send(TEEC_Session* session, std::vector<uint32_t> words) {
  const uint32_t command = words[0];
  words.erase(words.begin());
  return Invoke(session, command, reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4);
}

void ActOnSensor(fpsensor::ChipModel* chip, const Touches& t, uint8_t op) {
  if (op == kLift) {
    chip->Lift();
  } else if (op >= kPlace0 && op < kPlace0 + kPlacements) {
    chip->PutFinger(t.place[op - kPlace0]);
  } else if (op == kFlat) {
    chip->PutFinger(t.flat);
  } else if (op == kNoise) {
    chip->PutFinger(t.noise);
  } else if (op == kDragRight) {
    chip->Drag(3, 0);
  } else if (op == kDragDown) {
    chip->Drag(0, 3);
  } else if (op == kMatch0 || op == kMatch1 || op == kMatchNone) {
    fp_matcher_script_t* script = fp_matcher_double_script();
    script->identify_index = op == kMatchNone ? -1 : op - kMatch0;
    script->identify_score = op == kMatchNone ? 0 : 900;
  } else if (op == kUpdateTakes) {
    fp_matcher_double_script()->update_updated ^= 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_storage = fuzz_tci::StartKit();
  g_objects = fuzz_tci::TwoFingerDatabase(1, ScriptedTemplate(1), ScriptedTemplate(2));
  return 0;
}

namespace {

// What touches the chip, made at its first use (the generator is slow under
// the sanitizers).
const Touches& TouchesOf(size_t c) {
  static std::unique_ptr<fuse_finger::Master> master;
  static bool made[kChipCount];
  if (!made[c]) {
    if (!master) {
      // A small master with few filtering rounds: large enough for every
      // chip's frame at the placements below, and made in seconds.
      fuse_finger::MasterOptions mo;
      mo.width = 144;
      mo.height = 176;
      mo.iterations = 3;
      master.reset(new fuse_finger::Master(fuse_finger::MakeMaster(4901, mo)));
    }
    fuse_finger::ImpressionOptions o;
    o.width = kChips[c].width;
    o.height = kChips[c].height;
    o.valley = kChips[c].valley;
    o.ridge = kChips[c].ridge;
    o.max_shift = 10.0;
    for (int k = 0; k < kPlacements; ++k) {
      g_touches[c].place[k] = fuse_finger::MakeImpression(*master, 1 + k, o).field;
    }
    g_touches[c].flat =
        fuse_finger::MakeNonFinger(fuse_finger::NonFinger::kFlatObject, o.width, o.height, 1);
    g_touches[c].noise =
        fuse_finger::MakeNonFinger(fuse_finger::NonFinger::kNoiseTouch, o.width, o.height, 1);
    made[c] = true;
  }
  return g_touches[c];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2 * FP_TCI_MESSAGE_SIZE) return 0;
  FreshStart();
  const size_t chip_index = data[0] % kChipCount;
  const Chip& spec = kChips[chip_index];
  fpsensor::ChipOptions options;
  options.hw_id = spec.hw_id;
  options.seed = spec.hw_id;
  fpsensor::ChipModel chip(options);
  chip.Attach();

  TEEC_Context ctx;
  TEEC_Session session;
  fuzz_tci::OpenSession(&ctx, &session);
  const uint32_t live_before = tee_host::LiveAllocations();
  g_step = 0;
  SESSION_CHECK(Send(&session, {TCI_FP_CMD_INIT}) == 0, "the service does not start");
  SESSION_CHECK(Send(&session, {TCI_FP_CMD_SET_ACTIVE_GROUP, 1}) == 0, "group 1 not set");
  SESSION_CHECK(Send(&session, {TCI_FP_CMD_LOAD_DB, 0, 0, 0}) == 0, "group 1 not loaded");
  // Every log line is formatted, so that the formatting sees the inputs too.
  fp_ta_config->log_level = 3;

  size_t at = 1;
  while (at < size) {
    ++g_step;
    const uint8_t op = data[at++];
    if (op >= kSensorOps) {
      ActOnSensor(&chip, TouchesOf(chip_index), op);
      continue;
    }
    size_t length = 0;
    if (at + 2 <= size) {
      length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
      at += 2;
    } else {
      at = size;
    }
    if (length > size - at) length = size - at;
    Invoke(&session, op % kCommandOps, data + at, length);
    at += length;
  }

  ++g_step;
  Send(&session, {TCI_FP_CMD_DEINIT});
  TEEC_CloseSession(&session);
  TEEC_FinalizeContext(&ctx);
  if (tee_host::LiveAllocations() != live_before) {
    fprintf(stderr, "the TA keeps %d blocks after DEINIT\n",
            static_cast<int>(tee_host::LiveAllocations() - live_before));
    abort();
  }
  SESSION_CHECK(fp_matcher_double_script()->live_templates == 0, "the matcher keeps templates");
  SESSION_CHECK(fp_matcher_double_script()->contract_violations == 0,
                "the matcher was called out of order");
  chip.Detach();
  tee_host::ClearTrace();
  return 0;
}
