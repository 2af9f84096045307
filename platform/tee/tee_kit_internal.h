// State shared by the kit's source files (not part of its interface).
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"

// Transient and persistent objects share one handle type; `persistent`
// tells them apart.
struct __TEE_ObjectHandle {
  bool persistent = false;
  // transient
  uint32_t type = 0;
  uint32_t max_bits = 0;
  bool initialized = false;
  std::vector<uint8_t> key;
  // persistent (tee_storage.cpp)
  std::vector<uint8_t> id;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
  uint32_t position = 0;
};

struct __TEE_OperationHandle {
  uint32_t algorithm = 0;
  uint32_t mode = 0;
  uint32_t max_key_bits = 0;
  bool key_set = false;
  bool started = false;
  bool lost_data = false;  // an update could not be kept: the MAC must fail
  std::vector<uint8_t> key;
  std::vector<uint8_t> message;  // MAC: the data so far; AE: the AAD so far
  // AE
  std::vector<uint8_t> nonce;
  uint32_t tag_bytes = 0;
};

namespace tee_kit {

struct KitState {
  // clock
  uint64_t now_ms = 0;
  // random
  tee_host::RandomSource random;
  uint32_t random_calls = 0;
  // boot seed
  bool seed_set = false;
  uint8_t seed[32] = {};
  TEE_Result seed_failure = TEE_SUCCESS;
  // storage key (kept by reboots)
  bool storage_key_set = false;
  uint8_t storage_key[32] = {};
  TEE_Result storage_key_failure = TEE_SUCCESS;
  // memory
  uint32_t alloc_pass = 0;  // allocations that still succeed before failures
  uint32_t alloc_fail = 0;  // failures still to deliver
  uint32_t live_allocs = 0;
  uint64_t live_bytes = 0;
  uint64_t alloc_count = 0;
  tee_host::FreeHook free_hook;
  // storage
  std::string storage_dir;
  bool write_fault_armed = false;
  uint32_t write_fault_pass = 0;
  TEE_Result write_fault_code = TEE_SUCCESS;
  bool crash_armed = false;
  uint32_t crash_pass = 0;
  bool crashed = false;
  struct ReadFault {
    std::vector<uint8_t> id;
    TEE_Result code;
    bool at_read;
  };
  std::vector<ReadFault> read_faults;
  // trace
  std::vector<tee_host::TraceLine> trace;
  bool trace_echo = false;
  // soter
  std::vector<tee_host::SoterRecord> soter;
  TEE_Result soter_open_result = TEE_SUCCESS;
  TEE_Result soter_invoke_result = TEE_SUCCESS;
  // spi
  tee_host::SpiDevice* spi = nullptr;
  // sessions
  uint32_t overruns = 0;
};

KitState& State();

// Instances of different TAs may run at once on different client threads, so
// the state their kit calls share (heap accounting, clock, random source,
// trace, storage, the Soter records) and the host controls over it are taken
// under one lock. Recursive: a host callback (random source, SPI device) may
// call back into the kit.
std::recursive_mutex& ServiceMutex();
using ServiceGuard = std::lock_guard<std::recursive_mutex>;

// What a mutating storage operation may do under the armed faults.
enum class Mutation { kProceed, kFail, kCrash };
Mutation BeginMutation(TEE_Result* fail_code);

// The read fault armed for an object id, if any.
const KitState::ReadFault* ReadFaultFor(const std::vector<uint8_t>& id);

// The storage recovery a boot performs.
void RecoverStorage();

// Runs the body of a C entry point that builds strings or vectors. TA code is
// built without exceptions, so memory the kit cannot get fails the call with
// TEE_ERROR_OUT_OF_MEMORY instead of unwinding into the caller. The body must
// release what it holds by itself (owners, not raw pointers).
template <typename Body>
TEE_Result NoThrow(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return TEE_ERROR_OUT_OF_MEMORY;
  } catch (const std::length_error&) {  // a size no vector can hold
    return TEE_ERROR_OUT_OF_MEMORY;
  }
}

}  // namespace tee_kit
