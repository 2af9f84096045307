// One TCI_FP_CMD_CAPTURE_IMAGE and one TCI_FP_CMD_ENROLL_IMG of a 0x4E36
// (64 x 80) through a client session to the shipped TA's code (matcher
// core included) on the chip model with synthetic fingers, as the HAL sends
// them during an enrolment. Host time per command; laying the finger on the
// chip and the capture before an enrol step are outside the timing. The
// capture's counter sim_ms is the model's simulated time (SPI transfers and
// scans) per capture, which the host does not spend. ENROLL_IMG runs with
// 0 and with 4 fingers already enrolled: with fingers enrolled each image is
// first checked against them (the duplicate-finger check).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_client_api.h"
#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_tci.h"
#include "tools/fp-demo/gatekeeper.h"

namespace {

constexpr uint32_t kInout =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
const TEE_UUID kFingerprintUuid = {
    0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}};

struct Client {
  TEEC_Context ctx;
  TEEC_Session session;
  std::vector<uint8_t> msg = std::vector<uint8_t>(FP_TCI_MESSAGE_SIZE);
  fpsensor::ChipModel* chip = nullptr;

  int32_t Send(const std::vector<uint32_t>& words, const std::vector<uint8_t>& data = {}) {
    memset(msg.data(), 0, msg.size());
    const uint32_t len = FP_TCI_PAYLOAD_SIZE;
    memcpy(msg.data(), &len, 4);
    memcpy(msg.data() + 8, words.data(), 4 * words.size());
    if (!data.empty()) memcpy(msg.data() + 8 + 4 * words.size(), data.data(), data.size());
    TEEC_Operation op = {};
    op.paramTypes = kInout;
    op.params[0].tmpref = {msg.data(), static_cast<uint32_t>(msg.size())};
    return static_cast<int32_t>(TEEC_InvokeCommand(&session, FP_TA_CMD_FINGERPRINT, &op, nullptr));
  }
  uint32_t Word(size_t i) const {
    uint32_t w;
    memcpy(&w, msg.data() + 8 + 4 * i, 4);
    return w;
  }
};

std::vector<fpsensor::BaseField> Touches(uint64_t master_seed, int n) {
  const fuse_finger::Master m = fuse_finger::MakeMaster(master_seed);
  fuse_finger::ImpressionOptions o;
  o.width = 64;
  o.height = 80;
  o.max_shift = 10.0;
  std::vector<fpsensor::BaseField> out;
  for (int k = 0; k < n; ++k) out.push_back(fuse_finger::MakeImpression(m, 1000 + k, o).field);
  return out;
}

// A session on the TA with a (noisy) 0x4E36 on the bus, initialised, group
// 1 loaded; the log at errors only.
Client& Setup() {
  static Client* c = [] {
    auto* cl = new Client;
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fpenrolXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    tee_host::Reset(std::string(buf.data()) + "/storage");
    tee_host::RegisterTA(&ta_head);
    fpsensor::ChipOptions options;
    options.hw_id = 0x4E36;
    cl->chip = new fpsensor::ChipModel(options);
    cl->chip->Attach();
    if (TEEC_InitializeContext(nullptr, &cl->ctx) != TEEC_SUCCESS ||
        TEEC_OpenSession(&cl->ctx, &cl->session, &kFingerprintUuid, TEEC_LOGIN_PUBLIC, nullptr,
                         nullptr, nullptr) != TEEC_SUCCESS ||
        cl->Send({TCI_FP_CMD_INIT}) != 0) {
      abort();
    }
    fp_ta_config->log_level = 1;
    if (cl->Send({TCI_FP_CMD_SET_ACTIVE_GROUP, 1}) != 0 || cl->Send({TCI_FP_CMD_LOAD_DB, 0, 0, 0}) != 0) {
      abort();
    }
    return cl;
  }();
  tee_host::ClearTrace();
  return *c;
}

// Enrols touches of `master_seed` until complete: 0, or the failure.
int32_t EnrolFinger(Client& c, uint64_t master_seed) {
  if (c.Send({TCI_FP_CMD_PRE_ENROLL}) != 0) return -1;
  const uint64_t challenge = c.Word(2) | static_cast<uint64_t>(c.Word(3)) << 32;
  if (c.Send({TCI_FP_CMD_AUTHORIZE_ENROL, static_cast<uint32_t>(fp_demo::kTokenSize)},
             fp_demo::Gatekeeper(tee_host::BootSeed()).MintEnrolToken(challenge, 5, 1)) != 0 ||
      c.Send({TCI_FP_CMD_START_ENROLL}) != 0) {
    return -2;
  }
  for (const fpsensor::BaseField& f : Touches(master_seed, 40)) {
    c.chip->PutFinger(f);
    const int32_t status = c.Send({TCI_FP_CMD_CAPTURE_IMAGE});
    c.chip->Lift();
    if (status != 0) continue;
    if (c.Send({TCI_FP_CMD_ENROLL_IMG}) != 0) return -3;
    if (static_cast<int32_t>(c.Word(2)) >= 100) return c.Send({TCI_FP_CMD_END_ENROLL});
  }
  return -4;
}

void BM_CaptureImage4E36(benchmark::State& state) {
  Client& c = Setup();
  const std::vector<fpsensor::BaseField> touches = Touches(4601, 16);
  size_t k = 0;
  uint64_t sim_ms = 0;
  int poor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.chip->PutFinger(touches[k++ % touches.size()]);
    state.ResumeTiming();
    const uint64_t t0 = tee_host::NowMs();
    poor += c.Send({TCI_FP_CMD_CAPTURE_IMAGE}) != 0;
    sim_ms += tee_host::NowMs() - t0;
  }
  c.chip->Lift();
  state.counters["sim_ms"] =
      benchmark::Counter(static_cast<double>(sim_ms), benchmark::Counter::kAvgIterations);
  state.counters["not_good"] =
      benchmark::Counter(static_cast<double>(poor), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CaptureImage4E36)->Unit(benchmark::kMicrosecond);

// ENROLL_IMG with `state.range(0)` fingers enrolled before (other masters
// than the one enrolled here); a completed enrolment starts again.
void BM_EnrollImg4E36(benchmark::State& state) {
  Client& c = Setup();
  c.Send({TCI_FP_CMD_REMOVE, 0});
  for (int f = 0; f < state.range(0); ++f) {
    if (EnrolFinger(c, 4610 + static_cast<uint64_t>(f)) != 0) {
      state.SkipWithError("enrolling the fingers before");
      return;
    }
  }
  const std::vector<fpsensor::BaseField> touches = Touches(4602, 40);
  size_t k = 0;
  bool start = true;
  int not_taken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (start && c.Send({TCI_FP_CMD_START_ENROLL}) != 0) {
      state.SkipWithError("START_ENROLL");
      break;
    }
    start = false;
    while (true) {
      c.chip->PutFinger(touches[k++ % touches.size()]);
      const int32_t status = c.Send({TCI_FP_CMD_CAPTURE_IMAGE});
      c.chip->Lift();
      if (status == 0) break;
    }
    state.ResumeTiming();
    if (c.Send({TCI_FP_CMD_ENROLL_IMG}) != 0) {
      state.SkipWithError("ENROLL_IMG");
      break;
    }
    not_taken += c.Word(4) != 0;
    start = static_cast<int32_t>(c.Word(2)) >= 100 || c.Word(4) == 3;
  }
  state.counters["not_taken"] =
      benchmark::Counter(static_cast<double>(not_taken), benchmark::Counter::kAvgIterations);
  c.Send({TCI_FP_CMD_REMOVE, 0});
}
BENCHMARK(BM_EnrollImg4E36)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
