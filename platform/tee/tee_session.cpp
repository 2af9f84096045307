// TAs registered by UUID, their instances and sessions, the TA-to-TA session
// calls, and the stand-in Soter service.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/tee/tee_api.h"
#include "platform/tee/tee_kit_internal.h"
#include "platform/tee/tee_session_internal.h"

using tee_kit::State;

namespace {

constexpr uint32_t kGuardBytes = 32;
constexpr uint8_t kGuard = 0xA5;

const TEE_UUID kFingerprintUuid = {
    0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}};

constexpr uint32_t kSoterSetFid = 0xFF04;
constexpr uint32_t kSoterMessageSize = 16;

// Registered TAs. Instances are never freed, so a session may keep a pointer
// to its instance without holding the registry lock.
struct Registry {
  std::mutex lock;
  std::vector<tee_kit::TaInstance*> tas;
  bool builtins = false;
};

Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// The instances running on this thread, innermost last: a client's call, and
// the TA-to-TA calls made from inside it.
thread_local std::vector<tee_kit::TaInstance*> t_running;

bool RunningHere(const tee_kit::TaInstance* ta) {
  for (const auto* r : t_running) {
    if (r == ta) return true;
  }
  return false;
}

tee_kit::TaInstance* FindLocked(const TEE_UUID& uuid) {
  for (auto* ta : Reg().tas) {
    if (tee_host::UuidEqual(ta->head->uuid, uuid)) return ta;
  }
  return nullptr;
}

// --- stand-in Soter service -------------------------------------------------

TEE_Result SoterCreate() { return TEE_SUCCESS; }
void SoterDestroy() {}
TEE_Result SoterOpen(uint32_t, TEE_Param*, void** ctx) {
  if (ctx != nullptr) *ctx = nullptr;
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().soter_open_result;
}
void SoterClose(void*) {}
TEE_Result SoterInvoke(void*, uint32_t cmd, uint32_t types, TEE_Param* params) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  const TEE_UUID* caller = tee_kit::CurrentCaller();
  // Only the fingerprint service may report matches.
  if (caller == nullptr || !tee_host::UuidEqual(*caller, kFingerprintUuid)) {
    return TEE_ERROR_ACCESS_DENIED;
  }
  if (cmd != kSoterSetFid) return TEE_ERROR_BAD_PARAMETERS;
  if (types != TEE_PARAM_TYPES(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_MEMREF_INPUT,
                               TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE) ||
      params[1].memref.buffer == nullptr || params[1].memref.size != kSoterMessageSize) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  const uint8_t* m = static_cast<const uint8_t*>(params[1].memref.buffer);
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    s.soter.push_back({*caller, cmd, std::vector<uint8_t>(m, m + kSoterMessageSize)});
    return TEE_SUCCESS;
  });
  return r != TEE_SUCCESS ? r : s.soter_invoke_result;
}

const ta_head_t kSoterHead = {
    {0x2ea702fa, 0x17bc, 0x4752, {0xb3, 0xad, 0xb2, 0x87, 0x1a, 0x77, 0x23, 0x47}},
    0x4000,
    TA_FLAG_USER_MODE | TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION,
    SoterCreate,
    SoterDestroy,
    SoterOpen,
    SoterClose,
    SoterInvoke};

// The built-in services are there before the first TA is looked up.
void EnsureBuiltinsLocked() {
  Registry& reg = Reg();
  if (reg.builtins) return;
  reg.tas.push_back(new tee_kit::TaInstance(&kSoterHead));
  reg.builtins = true;
}

// Holds an instance for one entry point and marks it as running on this
// thread for the calls it makes. `ok` is false when the instance already runs
// on this thread (a TA calling itself, directly or through others, would wait
// for itself forever) or there was no memory to record it.
class EntryScope {
 public:
  explicit EntryScope(tee_kit::TaInstance* ta) {
    if (RunningHere(ta)) return;
    if (tee_kit::NoThrow([&]() -> TEE_Result {
          t_running.reserve(t_running.size() + 1);
          return TEE_SUCCESS;
        }) != TEE_SUCCESS) {
      result = TEE_ERROR_OUT_OF_MEMORY;
      return;
    }
    lock_ = std::unique_lock<std::mutex>(ta->entry);
    t_running.push_back(ta);
    result = TEE_SUCCESS;
  }
  ~EntryScope() {
    if (lock_.owns_lock()) t_running.pop_back();
  }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;
  bool ok() const { return result == TEE_SUCCESS; }
  TEE_Result result = TEE_ERROR_BUSY;

 private:
  std::unique_lock<std::mutex> lock_;
};

struct TaSession {
  tee_kit::TaInstance* instance;
  void* context;
};

// The TA works on its own copies of the caller's buffers, each exactly the
// size the caller gave and followed by guard bytes; afterwards what fits is
// copied back and the sizes and output values are reported.
struct ParamCopies {
  TEE_Param local[4];
  std::vector<uint8_t> copies[4];

  static bool IsMemref(uint32_t t) {
    return t == TEE_PARAM_TYPE_MEMREF_INPUT || t == TEE_PARAM_TYPE_MEMREF_OUTPUT ||
           t == TEE_PARAM_TYPE_MEMREF_INOUT;
  }

  // TEE_ERROR_BAD_PARAMETERS for missing parameters or a size that leaves no
  // room for the guard bytes; TEE_ERROR_OUT_OF_MEMORY when a copy cannot be
  // made.
  TEE_Result Prepare(uint32_t types, const TEE_Param* params) {
    for (int i = 0; i < 4; ++i) {
      uint32_t t = TEE_PARAM_TYPE_GET(types, i);
      local[i] = params != nullptr ? params[i] : TEE_Param{};
      if (t != TEE_PARAM_TYPE_NONE && params == nullptr) return TEE_ERROR_BAD_PARAMETERS;
      if (!IsMemref(t) || params[i].memref.buffer == nullptr) continue;  // null stays null
      uint32_t size = params[i].memref.size;
      // The copy with its guard would wrap around the address space.
      if (static_cast<size_t>(size) > SIZE_MAX - kGuardBytes) return TEE_ERROR_BAD_PARAMETERS;
      TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
        copies[i].assign(static_cast<size_t>(size) + kGuardBytes, kGuard);
        return TEE_SUCCESS;
      });
      if (r != TEE_SUCCESS) return r;
      // Output buffers start as the caller's bytes too, so that what the TA
      // leaves untouched comes back unchanged.
      std::memcpy(copies[i].data(), params[i].memref.buffer, size);
      local[i].memref.buffer = copies[i].data();
    }
    return TEE_SUCCESS;
  }

  void Finish(uint32_t types, TEE_Param* params) {
    if (params == nullptr) return;
    for (int i = 0; i < 4; ++i) {
      uint32_t t = TEE_PARAM_TYPE_GET(types, i);
      if (t == TEE_PARAM_TYPE_VALUE_OUTPUT || t == TEE_PARAM_TYPE_VALUE_INOUT) {
        params[i].value = local[i].value;
      }
      if (t != TEE_PARAM_TYPE_MEMREF_OUTPUT && t != TEE_PARAM_TYPE_MEMREF_INOUT) continue;
      uint32_t size = params[i].memref.size;
      if (!copies[i].empty()) {
        for (uint32_t g = 0; g < kGuardBytes; ++g) {
          if (copies[i][size + g] != kGuard) {
            tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
            ++State().overruns;
            break;
          }
        }
        // What fits goes back; a larger reported size only tells the caller
        // how much the TA wanted to return.
        uint32_t back = local[i].memref.size < size ? local[i].memref.size : size;
        std::memcpy(params[i].memref.buffer, copies[i].data(), back);
      }
      params[i].memref.size = local[i].memref.size;
    }
  }
};

}  // namespace

struct __TEE_TASessionHandle {
  TaSession s;
};

namespace tee_kit {

const TEE_UUID* CurrentCaller() {
  // The innermost entry is the TA being called; its caller is the one before.
  // Both are held by this thread, so their headers cannot change meanwhile.
  if (t_running.size() < 2) return nullptr;
  return &t_running[t_running.size() - 2]->head->uuid;
}

TEE_Result OpenOnTa(const TEE_UUID& uuid, uint32_t types, TEE_Param* params,
                    TaInstance** instance, void** context, uint32_t* origin) {
  *origin = TEE_ORIGIN_TEE;
  TaInstance* ta = nullptr;
  if (TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
        std::lock_guard<std::mutex> reg(Reg().lock);
        EnsureBuiltinsLocked();
        ta = FindLocked(uuid);
        return TEE_SUCCESS;
      });
      r != TEE_SUCCESS) {
    return r;
  }
  if (ta == nullptr) return TEE_ERROR_ITEM_NOT_FOUND;
  // The parameters are checked and copied before the TA is touched.
  ParamCopies copies;
  if (TEE_Result r = copies.Prepare(types, params); r != TEE_SUCCESS) return r;
  EntryScope scope(ta);
  if (!scope.ok()) return scope.result;
  if (ta->sessions > 0 && (ta->head->flags & TA_FLAG_MULTI_SESSION) == 0) return TEE_ERROR_BUSY;
  if (!ta->created) {
    TEE_Result r = ta->head->create_entry();
    if (r != TEE_SUCCESS) {
      *origin = TEE_ORIGIN_TRUSTED_APP;
      return r;
    }
    ta->created = true;
  }
  void* ctx = nullptr;
  TEE_Result r = ta->head->open_session_entry(types, copies.local, &ctx);
  copies.Finish(types, params);
  if (r != TEE_SUCCESS) {
    *origin = TEE_ORIGIN_TRUSTED_APP;
    if (ta->sessions == 0) {
      ta->head->destroy_entry();
      ta->created = false;
    }
    return r;
  }
  ++ta->sessions;
  *instance = ta;
  *context = ctx;
  return TEE_SUCCESS;
}

TEE_Result InvokeOnTa(TaInstance* ta, void* context, uint32_t cmd, uint32_t types,
                      TEE_Param* params, uint32_t* origin) {
  *origin = TEE_ORIGIN_TEE;
  ParamCopies copies;
  if (TEE_Result r = copies.Prepare(types, params); r != TEE_SUCCESS) return r;
  TEE_Result r;
  {
    EntryScope scope(ta);
    if (!scope.ok()) return scope.result;
    r = ta->head->invoke_command_entry(context, cmd, types, copies.local);
  }
  *origin = TEE_ORIGIN_TRUSTED_APP;
  copies.Finish(types, params);
  return r;
}

void CloseOnTa(TaInstance* ta, void* context) {
  if (ta == nullptr) return;
  // A session is closed even when the TA cannot be recorded as running on
  // this thread; the instance is still held while it closes.
  EntryScope scope(ta);
  std::unique_lock<std::mutex> fallback;
  if (!scope.ok()) {
    if (RunningHere(ta)) return;  // a TA closing a session on itself from inside a call
    fallback = std::unique_lock<std::mutex>(ta->entry);
  }
  ta->head->close_session_entry(context);
  if (ta->sessions > 0) --ta->sessions;
  if (ta->sessions == 0 && ta->created) {
    ta->head->destroy_entry();
    ta->created = false;
  }
}

}  // namespace tee_kit

extern "C" {

TEE_Result TEE_OpenTASession(const TEE_UUID* destination, uint32_t, uint32_t paramTypes,
                             TEE_Param params[4], TEE_TASessionHandle* session,
                             uint32_t* returnOrigin) {
  uint32_t origin = TEE_ORIGIN_API;
  TEE_Result r = TEE_ERROR_BAD_PARAMETERS;
  if (destination != nullptr && session != nullptr) {
    *session = nullptr;
    tee_kit::TaInstance* ta = nullptr;
    void* ctx = nullptr;
    r = tee_kit::OpenOnTa(*destination, paramTypes, params, &ta, &ctx, &origin);
    if (r == TEE_SUCCESS) {
      TEE_TASessionHandle h = new (std::nothrow) __TEE_TASessionHandle;
      if (h == nullptr) {
        tee_kit::CloseOnTa(ta, ctx);
        origin = TEE_ORIGIN_TEE;
        r = TEE_ERROR_OUT_OF_MEMORY;
      } else {
        h->s = {ta, ctx};
        *session = h;
      }
    }
  }
  if (returnOrigin != nullptr) *returnOrigin = origin;
  return r;
}

void TEE_CloseTASession(TEE_TASessionHandle session) {
  if (session == nullptr) return;
  tee_kit::CloseOnTa(session->s.instance, session->s.context);
  delete session;
}

TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t, uint32_t commandID,
                               uint32_t paramTypes, TEE_Param params[4], uint32_t* returnOrigin) {
  uint32_t origin = TEE_ORIGIN_API;
  TEE_Result r = TEE_ERROR_BAD_PARAMETERS;
  if (session != nullptr) {
    r = tee_kit::InvokeOnTa(session->s.instance, session->s.context, commandID, paramTypes,
                            params, &origin);
  }
  if (returnOrigin != nullptr) *returnOrigin = origin;
  return r;
}

}  // extern "C"

namespace tee_host {

const TEE_UUID kSoterUuid = kSoterHead.uuid;

bool UuidEqual(const TEE_UUID& a, const TEE_UUID& b) {
  return a.timeLow == b.timeLow && a.timeMid == b.timeMid &&
         a.timeHiAndVersion == b.timeHiAndVersion &&
         std::memcmp(a.clockSeqAndNode, b.clockSeqAndNode, 8) == 0;
}

// An instance's header is replaced with its entry lock and then the registry
// lock held (the order in which a TA-to-TA call takes them), so neither the
// lookup nor a running entry point sees it change.
void RegisterTA(const ta_head_t* head) {
  if (head == nullptr) return;
  tee_kit::TaInstance* old = nullptr;
  {
    std::lock_guard<std::mutex> reg(Reg().lock);
    EnsureBuiltinsLocked();
    old = FindLocked(head->uuid);
    if (old == nullptr) {
      Reg().tas.push_back(new tee_kit::TaInstance(head));
      return;
    }
  }
  std::lock_guard<std::mutex> entry(old->entry);
  std::lock_guard<std::mutex> reg(Reg().lock);
  old->head = head;
}

void ShutdownInstances() {
  std::vector<tee_kit::TaInstance*> tas;
  {
    std::lock_guard<std::mutex> reg(Reg().lock);
    tas = Reg().tas;
  }
  for (auto* ta : tas) {
    std::lock_guard<std::mutex> entry(ta->entry);
    if (ta->created) {
      ta->head->destroy_entry();
      ta->created = false;
    }
    ta->sessions = 0;
  }
}

std::vector<SoterRecord> SoterRecords() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().soter;
}

void FailSoter(TEE_Result open_result, TEE_Result invoke_result) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().soter_open_result = open_result;
  State().soter_invoke_result = invoke_result;
}

}  // namespace tee_host
