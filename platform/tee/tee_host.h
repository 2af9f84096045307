// Host control of the TEE kit, for tests and the demo host: the clock, the
// random source, the boot seed, the storage directory, the trace capture,
// TA registration, the stand-in Soter service, the SPI device, and fault
// injection (allocation failures, storage write failures, a crash between
// storage operations). Not visible to TA code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tee/tee_ta.h"

namespace tee_host {

// Clock. TEE_Wait advances it by the waited time instead of sleeping.
void SetSystemTime(uint32_t seconds, uint32_t millis);
void AdvanceMs(uint64_t ms);
uint64_t NowMs();

// Random source: OpenSSL by default; a test may install a deterministic one.
using RandomSource = std::function<void(void* buffer, uint32_t size)>;
void SetRandomSource(RandomSource source);  // empty function: back to OpenSSL
uint32_t RandomCalls();                     // calls of TEE_GenerateRandom so far

// Boot seed: fixed for one simulated boot.
void SetBootSeed(const uint8_t seed[32]);
std::vector<uint8_t> BootSeed();
void FailBootSeed(TEE_Result code);  // TEE_SUCCESS: no failure

// Storage key: drawn once for the device; reboots keep it.
void SetStorageKey(const uint8_t key[32]);
std::vector<uint8_t> StorageKey();
void FailStorageKey(TEE_Result code);  // TEE_SUCCESS: no failure

// The TA heap: TEE_Malloc fails once the live bytes would exceed this.
constexpr uint64_t kTaHeapLimit = 64ull << 20;

// Memory accounting and allocation faults: after `successes` further
// allocations, the next `failures` calls of TEE_Malloc return NULL.
void FailAllocationsAfter(uint32_t successes, uint32_t failures = 1);
uint32_t LiveAllocations();
uint64_t LiveBytes();
uint64_t AllocationCount();
// Sees every block TEE_Free releases, with the caller's bytes as they are
// just before the release (empty function: none).
using FreeHook = std::function<void(const void* block, uint32_t size)>;
void SetFreeHook(FreeHook hook);

// Storage: one file per object under this directory (created when missing).
void SetStorageDir(const std::string& dir);
std::string StorageDir();
// After `successes` further mutating storage operations (create, rename,
// delete), the next one fails with `code` and leaves storage as it was.
void FailStorageWritesAfter(uint32_t successes, TEE_Result code = TEE_ERROR_STORAGE_NO_SPACE);
// After `successes` further mutating operations the TEE "crashes" in the
// middle of the next one: it stops after writing part of its data and every
// later storage call fails with TEE_ERROR_TARGET_DEAD until Reboot().
void CrashStorageAfter(uint32_t successes);
bool Crashed();
// Read faults: opening the object with this id (its bytes, as the TA names
// it) fails with `code`, or, with `at_read`, it opens and every
// TEE_ReadObjectData on it fails with `code`. They last until Reboot() or
// ClearReadFaults().
void FailObjectReads(const std::string& id, TEE_Result code, bool at_read = false);
void ClearReadFaults();
// A new boot: storage recovers (leftovers of interrupted writes are dropped),
// faults are cleared, and the boot seed changes unless one is given.
void Reboot(const uint8_t* seed = nullptr);
// Clears every fault, the trace, the Soter records and the counters, sets the
// clock to 0 and the storage directory as given. Registered TAs stay.
void Reset(const std::string& storage_dir);

// Trace printer capture.
struct TraceLine {
  std::string function;
  int level;
  std::string text;
};
std::vector<TraceLine> TraceLines();
void ClearTrace();
void SetTraceEcho(bool on);  // also print to stderr (default: env TEE_HOST_TRACE)

// TAs reachable by UUID, from clients and from other TAs.
void RegisterTA(const ta_head_t* head);
// Destroys every running TA instance (their sessions are dropped).
void ShutdownInstances();

// The stand-in Soter service (2ea702fa-17bc-4752-b3ad-b2871a772347). It
// accepts command 0xFF04 only from the fingerprint TA and records each message.
extern const TEE_UUID kSoterUuid;
struct SoterRecord {
  TEE_UUID caller;
  uint32_t command;
  std::vector<uint8_t> message;
};
std::vector<SoterRecord> SoterRecords();
void FailSoter(TEE_Result open_result, TEE_Result invoke_result);

// SPI bus 0.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void Configure(const uint32_t* words, uint32_t count) = 0;
  // Full duplex, in place. Returns 0 on success.
  virtual int32_t Transfer(uint8_t* buffer, uint32_t length) = 0;
};
void SetSpiDevice(SpiDevice* device);  // not owned; nullptr: no device

// Memory references are handed to a TA in buffers of exactly the given size
// followed by guard bytes; this counts invocations after which a TA had
// written past the end of such a buffer.
uint32_t BufferOverruns();

bool UuidEqual(const TEE_UUID& a, const TEE_UUID& b);

}  // namespace tee_host
