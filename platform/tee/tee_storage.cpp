// Persistent objects of TEE_STORAGE_PRIVATE: one file per object under the
// storage directory, named by the hexadecimal digits of the id bytes. Every
// create writes a temporary file, syncs it and renames it into place, so an
// object is always either its old or its new contents, never a mixture.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/tee/tee_api.h"
#include "platform/tee/tee_kit_internal.h"

using tee_kit::Mutation;
using tee_kit::State;

namespace {

// A name ending in .obj is a complete object, and the open, rename, delete and enumeration calls
// look only at those. A .tmp name is a create still under way, or what a simulated crash left of
// one, and RecoverStorage deletes it.
const char kObjSuffix[] = ".obj";
const char kTmpSuffix[] = ".tmp";

bool IdOk(const void* id, uint32_t len) {
  return id != nullptr && len > 0 && len <= TEE_OBJECT_ID_MAX_LEN;
}

// Each id byte becomes two digits, high nibble first, so the bytes 0x0a 0xff give "0aff". Any byte
// may occur in an id, including a slash or zero, and hex keeps it from being read as part of a
// path. Distinct ids give distinct names, and TEE_StartPersistentObjectEnumerator depends on this
// form to turn names back into ids.
std::string BaseName(const void* id, uint32_t len) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(id);
  std::string name;
  name.reserve(2 * len);
  for (uint32_t i = 0; i < len; ++i) {
    name.push_back(digits[p[i] >> 4]);
    name.push_back(digits[p[i] & 15]);
  }
  return State().storage_dir + "/" + name;
}

// Syncing a file does not make its directory entry durable, so callers run this after a link,
// rename or unlink. Errors are ignored, and the caller still reports the result of the change
// itself.
void SyncDir() {
  int fd = ::open(State().storage_dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// write() may accept fewer bytes than asked, so the loop moves on by what was taken: with 10 bytes
// and a first write of 6, the next call offers the last 4. EINTR means nothing was written and the
// same call is repeated.
bool WriteAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads a whole object file: TEE_ERROR_ITEM_NOT_FOUND when there is none,
// TEE_ERROR_OUT_OF_MEMORY when its contents do not fit in memory.
TEE_Result ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno == ENOENT ? TEE_ERROR_ITEM_NOT_FOUND : TEE_ERROR_STORAGE_NOT_AVAILABLE;
  // The read loop runs inside NoThrow because growing the vector can throw; the descriptor is then
  // closed below on success, read error and lack of memory alike.
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    out->clear();
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return TEE_ERROR_STORAGE_NOT_AVAILABLE;
      }
      if (n == 0) return TEE_SUCCESS;
      out->insert(out->end(), buf, buf + n);
    }
  });
  ::close(fd);
  return r;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Checked before storage is touched by open, create, delete, rename and the start of an
// enumeration. The crash flag is tested first, so after a simulated crash these calls report
// TEE_ERROR_TARGET_DEAD even when no directory is set.
TEE_Result StorageReady() {
  auto& s = State();
  if (s.crashed) return TEE_ERROR_TARGET_DEAD;
  if (s.storage_dir.empty()) return TEE_ERROR_STORAGE_NOT_AVAILABLE;
  return TEE_SUCCESS;
}

// Writes data to a new temporary file and syncs it. On a simulated crash only
// part of the data reaches the file, which stays behind as a real crash would
// leave it.
TEE_Result WriteTemp(const std::string& tmp, const void* data, uint32_t len, bool crash) {
  // O_TRUNC lets a create reuse the name of a leftover temporary file without keeping its old
  // bytes. Both creates for one id would use this same name, so the caller must hold the service
  // lock.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return TEE_ERROR_STORAGE_NO_SPACE;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (crash) {
    // Half the data, rounded down, is written: 5 bytes leave 2 in the file. The final name is not
    // touched, so an earlier object of that id stays whole.
    WriteAll(fd, bytes, len / 2);
    ::close(fd);
    State().crashed = true;
    return TEE_ERROR_TARGET_DEAD;
  }
  // The fsync must succeed before the caller gives the file its final name; otherwise a power loss
  // could leave the name pointing at missing data.
  bool ok = WriteAll(fd, bytes, len) && ::fsync(fd) == 0;
  // close() stands on the left of && so that it runs even when the write or sync has failed. Its
  // own failure counts as a failed write too.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return TEE_ERROR_STORAGE_NO_SPACE;
  }
  return TEE_SUCCESS;
}

// A handle on a persistent object; throws when memory runs out.
std::unique_ptr<__TEE_ObjectHandle> NewHandle(const void* id, uint32_t len, uint32_t flags,
                                              std::vector<uint8_t>&& data) {
  std::unique_ptr<__TEE_ObjectHandle> h(new __TEE_ObjectHandle);
  h->persistent = true;
  h->type = TEE_TYPE_DATA;
  const uint8_t* p = static_cast<const uint8_t*>(id);
  h->id.assign(p, p + len);
  h->flags = flags;
  h->data = std::move(data);
  return h;
}

}  // namespace

namespace tee_kit {

// Decides the fate of one storage change; create, delete and rename each call it once, just before
// touching the disk. An armed fault lets the set number of changes through and then fires once:
// with a pass count of 2, the third change fails and the fourth proceeds. The write fault is
// looked at first, and a change it fails does not count towards an armed crash. *fail_code is set
// only for kFail.
Mutation BeginMutation(TEE_Result* fail_code) {
  auto& s = State();
  if (s.write_fault_armed) {
    if (s.write_fault_pass == 0) {
      s.write_fault_armed = false;
      *fail_code = s.write_fault_code;
      return Mutation::kFail;
    }
    --s.write_fault_pass;
  }
  if (s.crash_armed) {
    if (s.crash_pass == 0) {
      s.crash_armed = false;
      return Mutation::kCrash;
    }
    --s.crash_pass;
  }
  return Mutation::kProceed;
}

// The result points into the read_faults vector, so it is good only while the service lock is held
// and the list is unchanged.
const KitState::ReadFault* ReadFaultFor(const std::vector<uint8_t>& id) {
  for (const auto& f : State().read_faults) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

void RecoverStorage() {
  const std::string& dir = State().storage_dir;
  if (dir.empty()) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // Names are collected first and removed after the directory is closed, because POSIX leaves open
  // what readdir() returns for entries that change during the scan.
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // sizeof counts the terminating zero, so n is 4. The size test below skips a file called just
    // ".tmp" and keeps the subtraction from wrapping.
    size_t n = sizeof kTmpSuffix - 1;
    if (name.size() > n && name.compare(name.size() - n, n, kTmpSuffix) == 0) {
      stale.push_back(dir + "/" + name);
    }
  }
  ::closedir(d);
  for (const auto& p : stale) ::unlink(p.c_str());
  SyncDir();
}

}  // namespace tee_kit

extern "C" {

// Loads the whole object into the handle, so later reads work on that copy and do not see the file
// being replaced or deleted. *object is cleared before the other checks and stays null on every
// failure.
TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void* objectID,
                                    uint32_t objectIDLen, uint32_t flags,
                                    TEE_ObjectHandle* object) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (object == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  *object = TEE_HANDLE_NULL;
  if (storageID != TEE_STORAGE_PRIVATE) return TEE_ERROR_ITEM_NOT_FOUND;
  if (!IdOk(objectID, objectIDLen)) return TEE_ERROR_BAD_PARAMETERS;
  if (TEE_Result r = StorageReady(); r != TEE_SUCCESS) return r;
  return tee_kit::NoThrow([&]() -> TEE_Result {
    const uint8_t* p = static_cast<const uint8_t*>(objectID);
    const auto* fault = tee_kit::ReadFaultFor(std::vector<uint8_t>(p, p + objectIDLen));
    // A fault marked at_read lets the open succeed and shows up in TEE_ReadObjectData instead.
    if (fault != nullptr && !fault->at_read) return fault->code;
    std::vector<uint8_t> data;
    TEE_Result r = ReadFile(BaseName(objectID, objectIDLen) + kObjSuffix, &data);
    if (r != TEE_SUCCESS) return r;
    *object = NewHandle(objectID, objectIDLen, flags, std::move(data)).release();
    return TEE_SUCCESS;
  });
}

// The order is: check arguments, build the handle, consult the armed faults, write and sync the
// temporary file, then give it its final name. Until that last step a failure leaves the stored
// object as it was. A null object pointer is allowed and means that the caller wants no handle.
TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void* objectID,
                                      uint32_t objectIDLen, uint32_t flags,
                                      TEE_ObjectHandle attributes, const void* initialData,
                                      uint32_t initialDataLen, TEE_ObjectHandle* object) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (object != nullptr) *object = TEE_HANDLE_NULL;
  if (storageID != TEE_STORAGE_PRIVATE) return TEE_ERROR_ITEM_NOT_FOUND;
  if (!IdOk(objectID, objectIDLen)) return TEE_ERROR_BAD_PARAMETERS;
  if (initialDataLen != 0 && initialData == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // Only pure data objects are kept here; key attributes are not stored.
  if (attributes != TEE_HANDLE_NULL) return TEE_ERROR_NOT_SUPPORTED;
  if (TEE_Result r = StorageReady(); r != TEE_SUCCESS) return r;

  return tee_kit::NoThrow([&]() -> TEE_Result {
    std::string base = BaseName(objectID, objectIDLen);
    std::string final_path = base + kObjSuffix;
    std::string tmp = base + kTmpSuffix;
    bool overwrite = (flags & TEE_DATA_FLAG_OVERWRITE) != 0;
    // An early refusal, made before BeginMutation so that it does not use up a pass of an armed
    // fault. The link() below still has the final say.
    if (!overwrite && Exists(final_path)) return TEE_ERROR_ACCESS_CONFLICT;
    // The handle is made before storage changes, so that running out of
    // memory leaves the storage as it was.
    std::unique_ptr<__TEE_ObjectHandle> handle;
    if (object != nullptr) {
      const uint8_t* d = static_cast<const uint8_t*>(initialData);
      // The overwrite flag concerns only this create, so it is not kept among the handle's rights.
      handle = NewHandle(objectID, objectIDLen, flags & ~TEE_DATA_FLAG_OVERWRITE,
                         std::vector<uint8_t>(d, d + initialDataLen));
    }

    TEE_Result fail = TEE_SUCCESS;
    Mutation m = tee_kit::BeginMutation(&fail);
    if (m == Mutation::kFail) return fail;
    TEE_Result r = WriteTemp(tmp, initialData, initialDataLen, m == Mutation::kCrash);
    if (r != TEE_SUCCESS) return r;
    if (overwrite) {
      // rename() replaces an existing object in one step, so a reader opening the path finds
      // either the old file or the new one.
      if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return TEE_ERROR_STORAGE_NO_SPACE;
      }
    } else {
      // link() refuses an existing name atomically.
      int rc = ::link(tmp.c_str(), final_path.c_str());
      // errno is saved at once because the unlink() that follows may change it. That unlink is
      // needed on both outcomes: after a successful link the file lives on under its final name.
      int err = errno;
      ::unlink(tmp.c_str());
      if (rc != 0) return err == EEXIST ? TEE_ERROR_ACCESS_CONFLICT : TEE_ERROR_STORAGE_NO_SPACE;
    }
    SyncDir();
    // Ownership passes to the caller only here; on every earlier return the unique_ptr frees the
    // handle.
    if (object != nullptr) *object = handle.release();
    return TEE_SUCCESS;
  });
}

// Copies from the handle's data and advances its position. With 10 bytes of data at position 6, a
// request for 8 gives *count 4 and moves to 10; the next read succeeds with a count of 0, which is
// how the end is reported.
TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void* buffer, uint32_t size,
                              uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (object == TEE_HANDLE_NULL || !object->persistent || count == nullptr ||
      (buffer == nullptr && size != 0)) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if ((object->flags & TEE_DATA_FLAG_ACCESS_READ) == 0) return TEE_ERROR_ACCESS_DENIED;
  {
    // The lock covers the return as well, since fault->code is read from the shared list.
    tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
    if (const auto* fault = tee_kit::ReadFaultFor(object->id)) return fault->code;
  }
  // A position at or past the end counts as nothing available; without the test the unsigned
  // subtraction would wrap to a huge size.
  size_t avail = object->position < object->data.size() ? object->data.size() - object->position : 0;
  uint32_t n = static_cast<uint32_t>(avail < size ? avail : size);
  if (n != 0) std::memcpy(buffer, object->data.data() + object->position, n);
  object->position += n;
  *count = n;
  return TEE_SUCCESS;
}

TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo* info) {
  if (object == TEE_HANDLE_NULL || info == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  std::memset(info, 0, sizeof *info);
  info->objectType = object->type;
  if (object->persistent) {
    info->dataSize = static_cast<uint32_t>(object->data.size());
    info->dataPosition = object->position;
    info->handleFlags = object->flags;
  } else {
    // Key sizes are in bits, so a 32-byte key reports 256, while dataSize above is in bytes. A
    // transient object without a key value yet reports 0.
    info->objectSize = object->initialized ? static_cast<uint32_t>(object->key.size() * 8) : 0;
    info->maxObjectSize = object->max_bits;
  }
  return TEE_SUCCESS;
}

// The result is dropped, so with a null handle *info is left as the caller had it.
void TEE_GetObjectInfo(TEE_ObjectHandle object, TEE_ObjectInfo* info) {
  TEE_GetObjectInfo1(object, info);
}

void TEE_CloseObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  // Transient objects have their own release function; only persistent handles are deleted
  // directly here.
  if (!object->persistent) {
    TEE_FreeTransientObject(object);
    return;
  }
  delete object;
}

// Consumes the handle whatever the result, so the caller must not use it again after an error. A
// null handle is a success with nothing to do.
TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (object == TEE_HANDLE_NULL) return TEE_SUCCESS;
  if (!object->persistent) return TEE_ERROR_BAD_PARAMETERS;
  // The handle is closed on every path; the object is deleted only with the
  // right to do so.
  if ((object->flags & TEE_DATA_FLAG_ACCESS_WRITE_META) == 0) {
    delete object;
    return TEE_ERROR_ACCESS_DENIED;
  }
  TEE_Result r = StorageReady();
  if (r == TEE_SUCCESS) {
    r = tee_kit::NoThrow([&]() -> TEE_Result {
      std::string path =
          BaseName(object->id.data(), static_cast<uint32_t>(object->id.size())) + kObjSuffix;
      TEE_Result fail = TEE_SUCCESS;
      Mutation m = tee_kit::BeginMutation(&fail);
      if (m == Mutation::kFail) return fail;
      if (m == Mutation::kCrash) {
        // The simulated crash comes before the unlink, so the object is still stored afterwards.
        State().crashed = true;
        return TEE_ERROR_TARGET_DEAD;
      }
      TEE_Result result = TEE_SUCCESS;
      // A file that is already gone counts as deleted; any other unlink error is reported.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) result = TEE_ERROR_STORAGE_NOT_AVAILABLE;
      SyncDir();
      return result;
    });
  }
  delete object;
  return r;
}

void TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object) {
  TEE_CloseAndDeletePersistentObject1(object);
}

TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void* newObjectID,
                                      uint32_t newObjectIDLen) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (object == TEE_HANDLE_NULL || !object->persistent) return TEE_ERROR_BAD_PARAMETERS;
  if (!IdOk(newObjectID, newObjectIDLen)) return TEE_ERROR_BAD_PARAMETERS;
  if ((object->flags & TEE_DATA_FLAG_ACCESS_WRITE_META) == 0) return TEE_ERROR_ACCESS_DENIED;
  if (TEE_Result r = StorageReady(); r != TEE_SUCCESS) return r;
  return tee_kit::NoThrow([&]() -> TEE_Result {
    std::string from =
        BaseName(object->id.data(), static_cast<uint32_t>(object->id.size())) + kObjSuffix;
    std::string to = BaseName(newObjectID, newObjectIDLen) + kObjSuffix;
    // Renaming to the same id succeeds without touching storage or using up a pass of an armed
    // fault. Without this test the object would be found as a conflict with itself.
    if (from == to) return TEE_SUCCESS;
    if (Exists(to)) return TEE_ERROR_ACCESS_CONFLICT;
    // The handle's new id is ready before the storage changes.
    const uint8_t* p = static_cast<const uint8_t*>(newObjectID);
    std::vector<uint8_t> new_id(p, p + newObjectIDLen);
    TEE_Result fail = TEE_SUCCESS;
    Mutation m = tee_kit::BeginMutation(&fail);
    if (m == Mutation::kFail) return fail;
    if (m == Mutation::kCrash) {
      State().crashed = true;
      return TEE_ERROR_TARGET_DEAD;
    }
    // A hard link and an unlink: the object never disappears, and an existing
    // name is refused atomically.
    if (::link(from.c_str(), to.c_str()) != 0) {
      return errno == EEXIST ? TEE_ERROR_ACCESS_CONFLICT : TEE_ERROR_STORAGE_NO_SPACE;
    }
    ::unlink(from.c_str());
    SyncDir();
    // swap() cannot throw, so once the file has its new name the handle is sure to follow it.
    object->id.swap(new_id);
    return TEE_SUCCESS;
  });
}

// An enumerator: the ids listed when it was started, and the next to hand
// out.
struct __TEE_ObjectEnumHandle {
  std::vector<std::vector<uint8_t>> ids;
  size_t next = 0;
  bool started = false;
};

TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle* objectEnumerator) {
  if (objectEnumerator == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  *objectEnumerator = new (std::nothrow) __TEE_ObjectEnumHandle();
  return *objectEnumerator != nullptr ? TEE_SUCCESS : TEE_ERROR_OUT_OF_MEMORY;
}

void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator) {
  delete objectEnumerator;
}

void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator) {
  if (objectEnumerator == nullptr) return;
  objectEnumerator->ids.clear();
  objectEnumerator->next = 0;
  objectEnumerator->started = false;
}

// Takes a snapshot of the ids, so objects created later are missing from it and deleted ones may
// still be handed out. The reset comes first, so a failed start leaves the enumerator empty and
// not started. An empty store gives TEE_ERROR_ITEM_NOT_FOUND although the enumerator counts as
// started.
TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator,
                                               uint32_t storageID) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (objectEnumerator == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_ResetPersistentObjectEnumerator(objectEnumerator);
  if (storageID != TEE_STORAGE_PRIVATE) return TEE_ERROR_ITEM_NOT_FOUND;
  if (TEE_Result r = StorageReady(); r != TEE_SUCCESS) return r;
  DIR* d = ::opendir(State().storage_dir.c_str());
  if (d == nullptr) return TEE_ERROR_STORAGE_NOT_AVAILABLE;
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    const size_t suffix = sizeof kObjSuffix - 1;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kObjSuffix) != 0) {
        continue;
      }
      const std::string hex = name.substr(0, name.size() - suffix);
      // Two digits make one byte, so an odd count cannot come from BaseName. The length limit also
      // bounds what TEE_GetNextPersistentObject copies into the caller's buffer.
      if (hex.size() % 2 != 0 || hex.size() / 2 > TEE_OBJECT_ID_MAX_LEN) continue;
      std::vector<uint8_t> id;
      bool ok = true;
      for (size_t i = 0; ok && i < hex.size(); i += 2) {
        unsigned v = 0;
        // sscanf alone is too lenient: %2x skips blanks and accepts a sign, so " 5" or "+5" would
        // pass as a byte. Checking both characters rejects such names.
        ok = std::sscanf(hex.c_str() + i, "%2x", &v) == 1 && std::isxdigit(hex[i]) &&
             std::isxdigit(hex[i + 1]);
        id.push_back(static_cast<uint8_t>(v));
      }
      if (ok) objectEnumerator->ids.push_back(std::move(id));
    }
    // readdir() gives no fixed order; sorting by id bytes makes the listing repeatable.
    std::sort(objectEnumerator->ids.begin(), objectEnumerator->ids.end());
    return TEE_SUCCESS;
  });
  ::closedir(d);
  if (r != TEE_SUCCESS) {
    TEE_ResetPersistentObjectEnumerator(objectEnumerator);
    return r;
  }
  objectEnumerator->started = true;
  return objectEnumerator->ids.empty() ? TEE_ERROR_ITEM_NOT_FOUND : TEE_SUCCESS;
}

// *objectIDLen is only written, not read as a capacity, so objectID must have room for
// TEE_OBJECT_ID_MAX_LEN bytes. The end of the list is reported as TEE_ERROR_ITEM_NOT_FOUND, the
// same as for an enumerator that was not started.
TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle objectEnumerator,
                                       TEE_ObjectInfo* objectInfo, void* objectID,
                                       uint32_t* objectIDLen) {
  if (objectEnumerator == nullptr || objectID == nullptr || objectIDLen == nullptr) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (!objectEnumerator->started || objectEnumerator->next >= objectEnumerator->ids.size()) {
    return TEE_ERROR_ITEM_NOT_FOUND;
  }
  const std::vector<uint8_t>& id = objectEnumerator->ids[objectEnumerator->next++];
  std::memcpy(objectID, id.data(), id.size());
  *objectIDLen = static_cast<uint32_t>(id.size());
  if (objectInfo != nullptr) std::memset(objectInfo, 0, sizeof *objectInfo);
  return TEE_SUCCESS;
}

}  // extern "C"

namespace tee_host {

// A directory that cannot be created is not reported here; the error shows up when a later call
// uses it. An empty string leaves storage unavailable.
void SetStorageDir(const std::string& dir) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().storage_dir = dir;
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
}

std::string StorageDir() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().storage_dir;
}

// Counts creates, deletes and renames alike: 0 fails the very next one. Calling it again replaces
// the count and code set before.
void FailStorageWritesAfter(uint32_t successes, TEE_Result code) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  s.write_fault_armed = true;
  s.write_fault_pass = successes;
  s.write_fault_code = code;
}

// Once the crash fires, the crashed flag is set and StorageReady refuses further work, unlike a
// write fault, which affects a single change.
void CrashStorageAfter(uint32_t successes) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  s.crash_armed = true;
  s.crash_pass = successes;
}

bool Crashed() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().crashed;
}

// Unlike the write faults, a read fault stays in force until ClearReadFaults. Setting one for an
// id already listed updates that entry, so each id has at most one and the first match in
// ReadFaultFor is the right one.
void FailObjectReads(const std::string& id, TEE_Result code, bool at_read) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& faults = State().read_faults;
  std::vector<uint8_t> bytes(id.begin(), id.end());
  for (auto& f : faults) {
    if (f.id == bytes) {
      f.code = code;
      f.at_read = at_read;
      return;
    }
  }
  faults.push_back({std::move(bytes), code, at_read});
}

void ClearReadFaults() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().read_faults.clear();
}

}  // namespace tee_host
