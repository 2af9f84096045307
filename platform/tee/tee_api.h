// The TEE internal API as this host kit offers it to trusted applications:
// result codes, parameters, memory, time, random numbers, transient objects
// and MAC operations, persistent objects, sessions to other TAs, and the
// vendor extensions (boot seed, SPI system calls).
//
// Written from the published function names of the GlobalPlatform TEE
// Internal Core API; the behaviour is this kit's own. Plain C so that TA code
// built without the C++ runtime can use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TEE_Result;

// Result codes.
#define TEE_SUCCESS 0x00000000u
#define TEE_ERROR_CORRUPT_OBJECT 0xF0100001u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003u
#define TEE_ERROR_GENERIC 0xFFFF0000u
#define TEE_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEE_ERROR_CANCEL 0xFFFF0002u
#define TEE_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEE_ERROR_EXCESS_DATA 0xFFFF0004u
#define TEE_ERROR_BAD_FORMAT 0xFFFF0005u
#define TEE_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEE_ERROR_BAD_STATE 0xFFFF0007u
#define TEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEE_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define TEE_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define TEE_ERROR_NO_DATA 0xFFFF000Bu
#define TEE_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEE_ERROR_BUSY 0xFFFF000Du
#define TEE_ERROR_COMMUNICATION 0xFFFF000Eu
#define TEE_ERROR_SECURITY 0xFFFF000Fu
#define TEE_ERROR_SHORT_BUFFER 0xFFFF0010u
#define TEE_ERROR_TARGET_DEAD 0xFFFF3024u
#define TEE_ERROR_STORAGE_NO_SPACE 0xFFFF3041u
#define TEE_ERROR_MAC_INVALID 0xFFFF3071u

// Where a failure came from.
#define TEE_ORIGIN_API 1u
#define TEE_ORIGIN_COMMS 2u
#define TEE_ORIGIN_TEE 3u
#define TEE_ORIGIN_TRUSTED_APP 4u

typedef struct {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEE_UUID;

// Parameters of an invocation: four slots, typed by one word of four nibbles.
#define TEE_PARAM_TYPE_NONE 0u
#define TEE_PARAM_TYPE_VALUE_INPUT 1u
#define TEE_PARAM_TYPE_VALUE_OUTPUT 2u
#define TEE_PARAM_TYPE_VALUE_INOUT 3u
#define TEE_PARAM_TYPE_MEMREF_INPUT 5u
#define TEE_PARAM_TYPE_MEMREF_OUTPUT 6u
#define TEE_PARAM_TYPE_MEMREF_INOUT 7u
#define TEE_PARAM_TYPES(t0, t1, t2, t3) \
  ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | ((uint32_t)(t3) << 12))
#define TEE_PARAM_TYPE_GET(t, i) (((t) >> ((i) * 4)) & 0xFu)

typedef union {
  struct {
    void* buffer;
    uint32_t size;
  } memref;
  struct {
    uint32_t a;
    uint32_t b;
  } value;
} TEE_Param;

// Memory. Hint 0 gives zero-filled memory.
#define TEE_MALLOC_FILL_ZERO 0x00000000u
#define TEE_MALLOC_NO_FILL 0x00000001u
void* TEE_Malloc(uint32_t size, uint32_t hint);
void TEE_Free(void* buffer);
void TEE_Panic(TEE_Result code);

// Time: the kit's system clock, which the host drives.
typedef struct {
  uint32_t seconds;
  uint32_t millis;
} TEE_Time;
#define TEE_TIMEOUT_INFINITE 0xFFFFFFFFu
void TEE_GetSystemTime(TEE_Time* time);
TEE_Result TEE_Wait(uint32_t timeout);

void TEE_GenerateRandom(void* buffer, uint32_t size);

// Objects and operations.
typedef struct __TEE_ObjectHandle* TEE_ObjectHandle;
typedef struct __TEE_OperationHandle* TEE_OperationHandle;
#define TEE_HANDLE_NULL 0

#define TEE_TYPE_HMAC_SHA256 0xA0000004u
#define TEE_TYPE_DATA 0xA00000BFu
#define TEE_ATTR_SECRET_VALUE 0xC0000000u
#define TEE_TYPE_AES 0xA0000010u
#define TEE_ALG_HMAC_SHA256 0x30000004u
#define TEE_ALG_AES_GCM 0x40000810u
#define TEE_MODE_ENCRYPT 0u
#define TEE_MODE_DECRYPT 1u
#define TEE_MODE_MAC 4u

typedef struct {
  uint32_t attributeID;
  union {
    struct {
      void* buffer;
      uint32_t length;
    } ref;
    struct {
      uint32_t a;
      uint32_t b;
    } value;
  } content;
} TEE_Attribute;

typedef struct {
  uint32_t objectType;
  uint32_t objectSize;
  uint32_t maxObjectSize;
  uint32_t objectUsage;
  uint32_t dataSize;
  uint32_t dataPosition;
  uint32_t handleFlags;
} TEE_ObjectInfo;

TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object);
void TEE_FreeTransientObject(TEE_ObjectHandle object);
void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID, const void* buffer,
                          uint32_t length);
TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute* attrs,
                                       uint32_t attrCount);

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize);
void TEE_FreeOperation(TEE_OperationHandle operation);
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key);
void TEE_MACInit(TEE_OperationHandle operation, const void* iv, uint32_t ivLen);
void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize);
TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, void* mac, uint32_t* macLen);
TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, const void* mac, uint32_t macLen);

// Authenticated encryption (AES-GCM, keys of 128, 192 or 256 bits, tags of
// 96 to 128 bits). The final calls take the whole payload; a decryption
// whose tag does not verify writes nothing and gives TEE_ERROR_MAC_INVALID.
TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void* nonce, uint32_t nonceLen,
                      uint32_t tagLen, uint32_t AADLen, uint32_t payloadLen);
void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void* AADdata, uint32_t AADdataLen);
TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, void* tag, uint32_t* tagLen);
TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, const void* tag,
                              uint32_t tagLen);

// Persistent objects.
#define TEE_STORAGE_PRIVATE 0x00000001u
#define TEE_OBJECT_ID_MAX_LEN 64u
#define TEE_DATA_FLAG_ACCESS_READ 0x00000001u
#define TEE_DATA_FLAG_ACCESS_WRITE 0x00000002u
#define TEE_DATA_FLAG_ACCESS_WRITE_META 0x00000004u
#define TEE_DATA_FLAG_SHARE_READ 0x00000010u
#define TEE_DATA_FLAG_SHARE_WRITE 0x00000020u
#define TEE_DATA_FLAG_OVERWRITE 0x00000400u

TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void* objectID,
                                    uint32_t objectIDLen, uint32_t flags,
                                    TEE_ObjectHandle* object);
// Creates the object with its initial data. With TEE_DATA_FLAG_OVERWRITE an
// existing object is replaced atomically: until the new data is stored the
// old object stays as it was.
TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void* objectID,
                                      uint32_t objectIDLen, uint32_t flags,
                                      TEE_ObjectHandle attributes, const void* initialData,
                                      uint32_t initialDataLen, TEE_ObjectHandle* object);
TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void* buffer, uint32_t size,
                              uint32_t* count);
TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo* info);
void TEE_GetObjectInfo(TEE_ObjectHandle object, TEE_ObjectInfo* info);
void TEE_CloseObject(TEE_ObjectHandle object);
TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object);
void TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object);
TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void* newObjectID,
                                      uint32_t newObjectIDLen);

// Enumeration of the objects of a storage: each started enumeration hands
// out the ids present when it started, in a fixed order, then
// TEE_ERROR_ITEM_NOT_FOUND.
typedef struct __TEE_ObjectEnumHandle* TEE_ObjectEnumHandle;
TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle* objectEnumerator);
void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator);
void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator);
TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator,
                                               uint32_t storageID);
// `objectInfo` may be NULL; `objectID` holds TEE_OBJECT_ID_MAX_LEN bytes.
TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle objectEnumerator,
                                       TEE_ObjectInfo* objectInfo, void* objectID,
                                       uint32_t* objectIDLen);

// Sessions from one TA to another.
typedef struct __TEE_TASessionHandle* TEE_TASessionHandle;
TEE_Result TEE_OpenTASession(const TEE_UUID* destination, uint32_t cancellationRequestTimeout,
                             uint32_t paramTypes, TEE_Param params[4],
                             TEE_TASessionHandle* session, uint32_t* returnOrigin);
void TEE_CloseTASession(TEE_TASessionHandle session);
TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t cancellationRequestTimeout,
                               uint32_t commandID, uint32_t paramTypes, TEE_Param params[4],
                               uint32_t* returnOrigin);

// Vendor extensions: the per-boot device seed, and the system calls of the
// SPI controller (bus number first).
#define TEE_BOOT_SEED_SIZE 32u
TEE_Result TEE_GetBootSeed(void* buffer, uint32_t length);
// The device's storage key: 32 bytes that protect what TAs keep in their
// private storage, the same on every boot and boot chain of the device (the
// boot seed is not).
#define TEE_STORAGE_KEY_SIZE 32u
TEE_Result TEE_GetStorageKey(void* buffer, uint32_t length);

#define TEE_SYSCALL_SPI_TRANSFER 76
#define TEE_SYSCALL_SPI_CONFIG 78
#define TEE_SPI_CONFIG_WORDS 22u
// System-call gate: 78 (bus, const uint32_t config[22]) applies a controller
// configuration; 76 (bus, uint8_t* buffer, length) clocks the buffer out and
// replaces each byte with the byte clocked in. Returns 0 on success.
int32_t tee_syscall(int32_t number, uintptr_t arg0, uintptr_t arg1, uintptr_t arg2);
int32_t tee_spi_config(uint32_t bus, const void* config);
int32_t tee_spi_transfer(uint32_t bus, void* buffer, uint32_t length);

// Trace printer: one line, tagged with the calling function and a level.
void tee_trace_printf(const char* function, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
