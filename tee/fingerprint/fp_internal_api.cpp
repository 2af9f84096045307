/*
 * Wraps the TEE persistent-object calls so that objects of private storage can be handled by plain
 * text name. A call closes the handle it opened before returning, so nothing is carried over to
 * the next call. TEE failure codes have the top bit set and turn negative when cast, for example
 * 0xFFFF0008 becomes -65528, which keeps them apart from byte counts and from the positive
 * FP_FS_NOT_EXIST. Whole-object reads take their buffer from fp_tee_calloc, so the heap must have
 * been initialised first.
 */
#include "tee/fingerprint/fp_internal_api.h"

#include <string.h>
#include <sys/types.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// The terminator is left out of the object id, which is why fp_tee_fs_for_each has to add one
// before it hands out a name.
uint32_t IdLen(const char* name) { return static_cast<uint32_t>(strlen(name)); }

}  // namespace

// Probes by opening the object for reading, which tells present, absent and unknown apart; a
// caller that tests only for non-zero would mix up the last two.
int32_t fp_tee_fs_exist(const char* name) {
  if (name == nullptr) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter", "fp_tee_fs_exist");
    return FP_TA_ERR_INVALID_INPUT;
  }
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, name, IdLen(name),
                                          TEE_DATA_FLAG_ACCESS_READ, &obj);
  if (r == TEE_ERROR_ITEM_NOT_FOUND) {
    fp_ta_log(FP_LOG_INFO, " fp_internal_api [%s] open %s fail:0x%08X, it don't exist.",
              "fp_tee_fs_exist", name, r);
    return FP_FS_NOT_EXIST;
  }
  // Storage that cannot be read says nothing about the object: callers must
  // not take it for missing (and, say, reuse its name).
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] open %s fail:0x%08X", "fp_tee_fs_exist", name, r);
    return static_cast<int32_t>(r);
  }
  TEE_CloseObject(obj);
  return 0;
}

// Removing is repeatable: a name that is already gone counts as success, so callers need no
// existence check first.
int32_t fp_tee_fs_remove(const char* name) {
  if (name == nullptr) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter, path:0x%08X",
              "fp_tee_fs_remove", 0u);
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] exit, err:0x%d", "fp_tee_fs_remove",
              FP_TA_ERR_INVALID_INPUT);
    return FP_TA_ERR_INVALID_INPUT;
  }
  size_t len = strlen(name);
  // A name of 63 characters is the longest that passes, matching FP_FS_NAME_MAX, so the length of
  // a name listed by fp_tee_fs_for_each is accepted here.
  if (len >= TEE_OBJECT_ID_MAX_LEN) {
    fp_ta_log(FP_LOG_ERR,
              " fp_internal_api invalid parameter, sizeof(path):%zd > TEE_OBJECT_ID_MAX_LEN:%d!!!",
              static_cast<ssize_t>(len), static_cast<int>(TEE_OBJECT_ID_MAX_LEN));
    return FP_TA_ERR_INVALID_INPUT;
  }
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  // Deleting needs a handle opened with the write-meta right; a read handle would not do.
  TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, name, static_cast<uint32_t>(len),
                                          TEE_DATA_FLAG_ACCESS_WRITE_META, &obj);
  if (r == TEE_ERROR_ITEM_NOT_FOUND) {
    fp_ta_log(FP_LOG_INFO, " fp_internal_api [%s] so(%s) not exist", "fp_tee_fs_remove", name);
    return 0;
  }
  // Any other failure (storage gone, no memory) leaves the object possibly in
  // place: the caller must not take it for removed.
  if (r == TEE_SUCCESS) r = TEE_CloseAndDeletePersistentObject1(obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] exit, err:0x%d", "fp_tee_fs_remove",
              static_cast<int32_t>(r));
    return static_cast<int32_t>(r);
  }
  fp_ta_log(FP_LOG_INFO, " fp_internal_api [%s] delete so(%s) success", "fp_tee_fs_remove", name);
  return 0;
}

int32_t fp_tee_fs_write(const char* name, const void* data, uint32_t length) {
  // Null data is accepted only with length 0, which stores an empty object; fp_tee_fs_read_object
  // later reports that as success without a buffer.
  if (name == nullptr || (data == nullptr && length != 0)) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter", "fp_tee_fs_write");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // One overwriting create: the kit stores the new contents completely
  // before they replace the old, so a failure keeps the old object.
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_CreatePersistentObject(
      TEE_STORAGE_PRIVATE, name, IdLen(name),
      TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META | TEE_DATA_FLAG_OVERWRITE,
      TEE_HANDLE_NULL, data, length, &obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api Failed to execute TEE_CreatePersistentObject:err = %x\n", r);
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] exit, err:0x%d", "fp_tee_fs_write",
              static_cast<int32_t>(r));
    return static_cast<int32_t>(r);
  }
  TEE_CloseObject(obj);
  return 0;
}

// A result of 0 with size 0 fits both a missing and an empty object; fp_tee_fs_exist tells them
// apart.
int32_t fp_tee_fs_get_filesize(const char* name, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (name == nullptr || size == nullptr) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter", "fp_tee_fs_get_filesize");
    return FP_TA_ERR_INVALID_INPUT;
  }
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, name, IdLen(name),
                                          TEE_DATA_FLAG_ACCESS_READ, &obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_INFO, " fp_internal_api [%s] open %s fail:0x%08X", "fp_tee_fs_get_filesize",
              name, r);
    // Only a missing object has size 0; any other failure is passed on, so
    // that no caller takes a stored object for an empty one.
    return r == TEE_ERROR_ITEM_NOT_FOUND ? 0 : static_cast<int32_t>(r);
  }
  TEE_ObjectInfo info;
  TEE_GetObjectInfo(obj, &info);
  *size = info.dataSize;
  TEE_CloseObject(obj);
  return 0;
}

// Reads from the start of the object, at most length bytes. With length 128, a 100-byte object
// yields 100 and a 200-byte object yields 128 with no hint of the rest, so callers compare the
// count with what they expect.
int32_t fp_tee_fs_read(const char* name, void* buffer, uint32_t length) {
  if (name == nullptr || (buffer == nullptr && length != 0)) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter", "fp_tee_fs_read");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_INFO, " fp_internal_api read %s, size len:%d", name, static_cast<int>(length));
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, name, IdLen(name),
                                          TEE_DATA_FLAG_ACCESS_READ, &obj);
  if (r != TEE_SUCCESS) {
    // Negative, so that no caller can take it for a byte count.
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] open %s fail:0x%08X", "fp_tee_fs_read", name, r);
    return r == TEE_ERROR_ITEM_NOT_FOUND ? FP_TA_ERR_NOT_FOUND : static_cast<int32_t>(r);
  }
  uint32_t count = 0;
  r = TEE_ReadObjectData(obj, buffer, length, &count);
  TEE_CloseObject(obj);
  if (r != TEE_SUCCESS || count < length) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] read so fail, ret:0x%08X, size:%d, read_bytes:%d",
              "fp_tee_fs_read", r, static_cast<int>(length), static_cast<int>(count));
  }
  if (r != TEE_SUCCESS) return static_cast<int32_t>(r);
  return static_cast<int32_t>(count);
}

// Size and contents come from the same open handle, so the buffer fits the object being read. On
// success the caller owns the buffer and releases it with fp_tee_free.
int32_t fp_tee_fs_read_object(const char* name, uint8_t** data, uint32_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (name == nullptr || data == nullptr || size == nullptr) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] invalid parameter", "fp_tee_fs_read_object");
    return FP_TA_ERR_INVALID_INPUT;
  }
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, name, IdLen(name),
                                          TEE_DATA_FLAG_ACCESS_READ, &obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_INFO, " fp_internal_api [%s] open %s fail:0x%08X", "fp_tee_fs_read_object",
              name, r);
    return r == TEE_ERROR_ITEM_NOT_FOUND ? FP_TA_ERR_NOT_FOUND : static_cast<int32_t>(r);
  }
  TEE_ObjectInfo info;
  TEE_GetObjectInfo(obj, &info);
  fp_ta_log(FP_LOG_INFO, " fp_internal_api read %s, size len:%d", name,
            static_cast<int>(info.dataSize));
  // Leaves before allocating, so an empty object gives 0 with a null pointer, and callers must
  // test the pointer or the size before use.
  if (info.dataSize == 0) {
    TEE_CloseObject(obj);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(fp_tee_calloc(1, info.dataSize));
  if (buf == nullptr) {
    TEE_CloseObject(obj);
    return FP_TA_ERR_NO_MEMORY;
  }
  uint32_t count = 0;
  r = TEE_ReadObjectData(obj, buf, info.dataSize, &count);
  TEE_CloseObject(obj);
  // The object was seen to have data, so reading none counts as a failure. A shorter non-zero
  // count is accepted, and size then reports the bytes read rather than those allocated.
  if (r != TEE_SUCCESS || count == 0) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] read so fail, ret:0x%08X, size:%d, read_bytes:%d",
              "fp_tee_fs_read_object", r, static_cast<int>(info.dataSize),
              static_cast<int>(count));
    memset(buf, 0, info.dataSize);
    fp_tee_free(buf);
    return r != TEE_SUCCESS ? static_cast<int32_t>(r) : static_cast<int32_t>(TEE_ERROR_NO_DATA);
  }
  *data = buf;
  *size = count;
  return 0;
}

int32_t fp_tee_fs_for_each(int32_t (*visit)(const char* name, void* arg), void* arg) {
  if (visit == nullptr) return FP_TA_ERR_INVALID_INPUT;
  TEE_ObjectEnumHandle e = nullptr;
  if (TEE_AllocatePersistentObjectEnumerator(&e) != TEE_SUCCESS) return FP_TA_ERR_NO_MEMORY;
  TEE_Result r = TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE);
  int32_t result = 0;
  // Not-found from the start call means the storage is empty: the loop is skipped and the result
  // stays 0.
  if (r != TEE_SUCCESS && r != TEE_ERROR_ITEM_NOT_FOUND) {
    fp_ta_log(FP_LOG_ERR, " fp_internal_api [%s] listing the storage failed:0x%08X",
              "fp_tee_fs_for_each", r);
    result = static_cast<int32_t>(r);
  }
  // Runs until the list ends or a visitor returns non-zero; both paths reach the single release of
  // the enumerator below.
  while (r == TEE_SUCCESS && result == 0) {
    char name[TEE_OBJECT_ID_MAX_LEN + 1];
    uint32_t len = 0;
    r = TEE_GetNextPersistentObject(e, nullptr, name, &len);
    // A continue goes back to the loop condition, so a failed fetch ends the loop while an
    // unusable id is just skipped. An id with a zero byte inside would be cut short as text: the
    // bytes a, b, 0, c would reach the visitor as ab, a different name.
    if (r != TEE_SUCCESS || len == 0 || len > FP_FS_NAME_MAX || memchr(name, 0, len) != nullptr) {
      continue;
    }
    name[len] = '\0';
    result = visit(name, arg);
  }
  TEE_FreePersistentObjectEnumerator(e);
  return result;
}
