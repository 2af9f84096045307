/*
 * Keeps one group's fingerprints in memory as a set of fixed entry slots and converts that
 * database to and from a packed big-endian stream. In the current format the stream holds only
 * ids, sizes and object names; each template lies in its own storage object, followed by a binding
 * whose HMAC ties it to its group, fingerprint id and user id. A load parses the whole stream
 * first, then reads and checks the objects, and deletes nothing until every entry has been looked
 * at. Adds and updates write the object before the entry takes the new template, so a failed write
 * leaves the entry as it was. After an older format loads, fp_db_bind_templates must run before
 * packing, because an entry without an object name packs into a stream that the unpacker refuses.
 */
#include "tee/fingerprint/fp_db.h"

#include <stdio.h>
#include <string.h>

#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/ialgorithm.h"

namespace {

// Formats the unpacker reads.
constexpr uint8_t kVersionOld = 1;
// Format 2 stores no database id, secure user ids or state id: the loader draws the two ids at
// random and takes 0 for each user id.
constexpr uint8_t kVersion2 = 2;
// Format 3 adds the database id and a secure user id in each used entry.
constexpr uint8_t kVersion3 = 3;
// Format 4 adds the set's state id.
constexpr uint8_t kVersion4 = 4;
// Format 16 adds the matching algorithm's version behind the format byte; templates are still
// inline.
constexpr uint8_t kVersion16 = 16;

// Draws of a new fingerprint id before an add gives up: a working generator
// needs one draw almost always; a broken one must not hang the TA.
constexpr int kMaxIdDraws = 32;

// The directory template objects are kept in, "%s/%s" with the digits; none
// is configured in this system, so names are the digits alone.
char* g_work_path = nullptr;
// Allocated size of g_work_path, which WipeFree needs when the path is released.
uint32_t g_work_path_size = 0;

// Overwrites `size` bytes before freeing, so `size` must not exceed the allocation. NULL is
// skipped whatever the size, which lets entries that recorded a template size but loaded no bytes
// be released normally.
void WipeFree(void* p, uint32_t size) {
  if (p == nullptr) return;
  memset(p, FP_DB_WIPE_BYTE, size);
  fp_tee_free(p);
}

// The binding at the end of a template object: group, MAC, mark.
constexpr uint32_t kBindingMacOffset = 4;
// With the 32-byte MAC the binding is 4 + 32 + 8 = 44 bytes. A 1000-byte template thus makes a
// 1044-byte object: group at 1000, MAC at 1004, mark at 1036.
constexpr uint32_t kBindingMarkOffset = kBindingMacOffset + FP_HMAC_SHA256_SIZE;
// Stored last so that HasBinding can recognise a bound object from its size and final 8 bytes,
// without knowing where the template ends.
const uint8_t kBindingMark[8] = {'F', 'P', 'T', 'B', 'I', 'N', 'D', 0x01};
static_assert(kBindingMarkOffset + sizeof kBindingMark == FP_DB_BINDING_SIZE, "binding size");
// The binding key is HMAC-SHA256 of this label under the storage key; the
// MAC input starts with its own tag.
const char kBindingKeyLabel[] = "fp_db template binding key";
// Written without a terminator; sizeof counts exactly the 8 bytes that go into the MAC input.
const uint8_t kBindingTag[8] = {'f', 'p', 'b', 'i', 'n', 'd', '0', '1'};

// Most significant byte first, so the stored group and the MAC input do not depend on the
// processor's byte order: 0x01020304 becomes 01 02 03 04.
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Each byte is widened before its shift; shifting a promoted int left by 24 could run into the
// sign bit.
uint32_t GetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The binding key, derived from the storage key when first needed and kept
// for the rest of one operation (a load checks every entry under it); wiped
// when the operation ends.
class BindingKey {
 public:
  BindingKey() = default;
  // Copying is ruled out so that the key exists in one object only, the one whose destructor wipes
  // it.
  BindingKey(const BindingKey&) = delete;
  BindingKey& operator=(const BindingKey&) = delete;
  ~BindingKey() { fp_secure_wipe(key_, sizeof key_); }
  // The key, or NULL (logged) when the storage key or the MAC is not there.
  const uint8_t* Get() {
    // The returned pointer refers to key_ and is good only while this object lives. A failure is
    // not remembered, so a later call tries the derivation again.
    if (ready_) return key_;
    uint8_t storage_key[FP_STORAGE_KEY_SIZE];
    int32_t r = fp_get_storage_key(storage_key);
    if (r == 0) {
      // The label is the message and the storage key is the HMAC key; the label's terminator is
      // left out of the length. Changing either would make the existing bindings fail to verify.
      r = fp_hmac_sha256(reinterpret_cast<const uint8_t*>(kBindingKeyLabel),
                         sizeof kBindingKeyLabel - 1, storage_key, FP_STORAGE_KEY_SIZE, key_);
    }
    // Done before the result is looked at, so the storage key leaves the stack on failure as well
    // as on success.
    fp_secure_wipe(storage_key, sizeof storage_key);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s: no binding key: %d", "db_binding", r);
      fp_secure_wipe(key_, sizeof key_);
      return nullptr;
    }
    ready_ = true;
    return key_;
  }

 private:
  uint8_t key_[FP_HMAC_SHA256_SIZE] = {};
  // Set only after a complete derivation; until then key_ must not be used as a key.
  bool ready_ = false;
};

// The binding MAC of the entry's template `tpl` in group `key`, over the
// group, the fingerprint id, the secure user id, the size and the bytes.
// 0, -504 without memory, -515 without the storage key or a MAC.
int32_t BindingMac(BindingKey* bind_key, uint32_t key, const fp_fingerprint_t* fp,
                   const uint8_t* tpl, uint32_t size, uint8_t* mac) {
  // Everything ahead of the template bytes has a fixed width: tag 8, group 4, the id, user id 8,
  // size 4. Two different sets of values therefore cannot run together into the same message.
  const uint32_t head = sizeof kBindingTag + 4 + FP_DB_ID_SIZE + 8 + 4;
  // Keeps head + size from wrapping around 32 bits, which would allocate a short buffer for a long
  // copy.
  if (size > 0xFFFFFFFFu - head) return FP_TA_ERR_TEMPLATE_SIZE;
  const uint8_t* k = bind_key->Get();
  if (k == nullptr) return FP_TA_ERR_TEMPLATE_SIZE;
  uint8_t* msg = static_cast<uint8_t*>(fp_tee_malloc(head + size));
  if (msg == nullptr) return FP_TA_ERR_NO_MEMORY;
  uint8_t* p = msg;
  memcpy(p, kBindingTag, sizeof kBindingTag);
  p += sizeof kBindingTag;
  PutBe32(p, key);
  p += 4;
  memcpy(p, fp->fingerprint_id, FP_DB_ID_SIZE);
  p += FP_DB_ID_SIZE;
  // The 64-bit user id goes in as high word, then low word, the same order pack_uint64 uses. The
  // entry's user id must therefore be set before its binding is made.
  PutBe32(p, static_cast<uint32_t>(fp->secure_user_id >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(fp->secure_user_id));
  p += 8;
  PutBe32(p, size);
  p += 4;
  if (size != 0) memcpy(p, tpl, size);
  const int32_t r = fp_hmac_sha256(msg, head + size, k, FP_HMAC_SHA256_SIZE, mac);
  // The message holds a full copy of the template, so it is wiped as well as freed, on the failing
  // path too.
  WipeFree(msg, head + size);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s: no binding MAC: %d", "db_binding", r);
    fp_secure_wipe(mac, FP_HMAC_SHA256_SIZE);
    return FP_TA_ERR_TEMPLATE_SIZE;
  }
  return 0;
}

// Equal in every byte, looked at whatever the first difference.
bool SameMac(const uint8_t* a, const uint8_t* b) {
  // An XOR is 0 only for equal bytes and the OR never clears a bit, so diff ends at 0 only when
  // all bytes match. An early exit would make the time taken depend on the position of the first
  // difference.
  uint8_t diff = 0;
  for (uint32_t i = 0; i < FP_HMAC_SHA256_SIZE; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// The size must be strictly greater than the binding, so a bound object has at least one template
// byte and the subtraction in the callers cannot wrap. The NULL test comes first because memcmp
// reads from the object.
bool HasBinding(const uint8_t* object, uint32_t size) {
  return object != nullptr && size > FP_DB_BINDING_SIZE &&
         memcmp(object + size - sizeof kBindingMark, kBindingMark, sizeof kBindingMark) == 0;
}

// Writes `tpl` with the entry's binding in group `key` to the object `name`;
// on success the entry holds the binding. 0, -504, -514 or -515.
int32_t WriteBoundObject(const char* name, uint32_t key, fp_fingerprint_t* fp,
                         const fp_template_t* tpl) {
  uint8_t mac[FP_HMAC_SHA256_SIZE];
  BindingKey bind_key;
  // The MAC is made from the entry's current id and user id together with the new bytes, before
  // anything is written; a failure here leaves the stored object alone.
  int32_t r = BindingMac(&bind_key, key, fp, tpl->template_data, tpl->template_size, mac);
  if (r != 0) return r;
  const uint32_t size = tpl->template_size + FP_DB_BINDING_SIZE;
  // Template and binding are joined in one buffer so that a single write stores both; two writes
  // could leave a template without its binding.
  uint8_t* object = static_cast<uint8_t*>(fp_tee_malloc(size));
  if (object == nullptr) return FP_TA_ERR_NO_MEMORY;
  memcpy(object, tpl->template_data, tpl->template_size);
  uint8_t* binding = object + tpl->template_size;
  PutBe32(binding, key);
  memcpy(binding + kBindingMacOffset, mac, sizeof mac);
  memcpy(binding + kBindingMarkOffset, kBindingMark, sizeof kBindingMark);
  r = fp_tee_fs_write(name, object, size);
  WipeFree(object, size);
  // Only a negative result counts as a failed write.
  if (r < 0) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s: fp_tee_fs_write failed with error %d",
              "db_write_template_file", r);
    return FP_TA_ERR_TEMPLATE_WRITE;
  }
  // Reached only after the write succeeded, so the binding held in memory describes the bytes in
  // storage.
  fp->bound = 1;
  memcpy(fp->binding, mac, sizeof mac);
  return 0;
}

// Takes the binding off the object a load read into the entry's template:
// 0 when it verifies (the entry is bound) or the object has none (an object
// from before bindings: unbound); 1 when it does not verify; -504 or -515
// when it cannot be checked.
int32_t TakeBinding(BindingKey* bind_key, uint32_t key, fp_fingerprint_t* fp) {
  // Cleared first, so the entry counts as bound only by the verified path at the end.
  fp->bound = 0;
  uint8_t* object = fp->ftemplate.template_data;
  const uint32_t object_size = fp->ftemplate.template_size;
  if (!HasBinding(object, object_size)) return 0;
  const uint32_t size = object_size - FP_DB_BINDING_SIZE;
  uint8_t mac[FP_HMAC_SHA256_SIZE];
  // The MAC is computed for the group the caller is loading, not for the group number stored in
  // the object, so an object of another group fails even if its own binding is intact.
  int32_t r = BindingMac(bind_key, key, fp, object, size, mac);
  if (r != 0) return r;
  // Both the readable group number and the MAC have to match. SweepObject relies on that group
  // number alone to tell whose object it is.
  const bool ok = GetBe32(object + size) == key && SameMac(mac, object + size + kBindingMacOffset);
  if (!ok) {
    fp_secure_wipe(mac, sizeof mac);
    // Positive, to stay apart from the negative error codes: the caller leaves out this one entry
    // instead of failing the load. The template size still includes the binding, so the release
    // wipes the whole buffer.
    return 1;
  }
  // The size is about to shrink by the binding, and the later wipe covers only template_size
  // bytes; these trailing bytes would otherwise be freed as they are.
  memset(object + size, 0, FP_DB_BINDING_SIZE);
  fp->ftemplate.template_size = size;
  fp->bound = 1;
  memcpy(fp->binding, mac, sizeof mac);
  return 0;
}

// Keeps an entry's object name while the database lives (left out, its
// object stays).
void KeepName(fp_db_t* db, const fp_fingerprint_t* fp) {
  // NamedBy compares the kept names with object names, so an object recorded here survives
  // fp_db_remove_unnamed_templates. Only plain digit names with their terminator are kept, because
  // the sweep looks at no others. Must run before ReleaseEntry, which frees the name.
  if (db == nullptr || fp->file_name == nullptr || db->kept_count >= FP_DB_MAX_FINGERPRINTS ||
      fp->file_name_size != FP_DB_FILE_NAME_DIGITS + 1) {
    return;
  }
  memcpy(db->kept_names[db->kept_count++], fp->file_name, FP_DB_FILE_NAME_DIGITS + 1);
}

// Counts the slots in use; a missing set counts as 0, the same as an empty one.
uint32_t UsedCount(const fp_fingerprint_set_t* set) {
  uint32_t n = 0;
  if (set == nullptr) return 0;
  for (const fp_fingerprint_t& fp : set->fingerprints) {
    if (fp.state == FP_DB_ENTRY_USED) ++n;
  }
  return n;
}

// True when the entry's object name is the one its own fingerprint id gives
// (the 8 lower-case hexadecimal digits of its first 4 bytes, behind the work
// directory when one is configured), terminator and size included.
bool NameIsOwn(const fp_fingerprint_t* fp) {
  if (fp->file_name == nullptr) return false;
  char digits[FP_DB_FILE_NAME_DIGITS + 1];
  db_generate_file_name(fp->fingerprint_id, digits);
  // The length of the directory plus its slash, or 0 without one. For a directory of 2 characters
  // dir is 3 and the expected size is 3 + 8 + 1 = 12; without a directory it is 9.
  const uint32_t dir = g_work_path != nullptr ? static_cast<uint32_t>(strlen(g_work_path)) + 1 : 0;
  if (fp->file_name_size != dir + FP_DB_FILE_NAME_DIGITS + 1) return false;
  if (dir != 0 && (memcmp(fp->file_name, g_work_path, dir - 1) != 0 || fp->file_name[dir - 1] != '/')) {
    return false;
  }
  // One more than the digits is compared, so the terminator has to be in its place too.
  return memcmp(fp->file_name + dir, digits, FP_DB_FILE_NAME_DIGITS + 1) == 0;
}

// Releases what an entry holds and frees it; with `remove_object` its
// template object goes too. A failed removal is logged: the entry is gone
// from the database either way, and the object stays where it was. Only the
// object the entry's own id names is ever removed.
void ReleaseEntry(fp_db_t* db, fp_fingerprint_t* fp, bool remove_object) {
  fp->state = FP_DB_ENTRY_FREE;
  if (fp->file_name != nullptr) {
    // A name read from the packed database could point at a different object. Such an object is
    // kept and only the name's memory is released.
    if (remove_object && !NameIsOwn(fp)) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s: %s is not the entry's template, kept", "fp_db_release_entry",
                fp->file_name);
    } else if (remove_object) {
      int32_t r = fp_tee_fs_remove(fp->file_name);
      if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_db %s: remove %s failed: %d", "fp_db_release_entry",
                            fp->file_name, r);
    }
    WipeFree(fp->file_name, fp->file_name_size);
  }
  // Uses template_size, so it has to come before the size is cleared below; the total is also
  // reduced from it.
  WipeFree(fp->ftemplate.template_data, fp->ftemplate.template_size);
  if (db != nullptr) {
    // Held at 0 instead of wrapping: while a database loads, its total is still 0 although entries
    // with sizes may already be released.
    db->dbFileTotalSize = db->dbFileTotalSize >= fp->ftemplate.template_size
                              ? db->dbFileTotalSize - fp->ftemplate.template_size
                              : 0;
  }
  // The cleared pointers make a second release of the slot harmless, as happens when ReleaseSet
  // goes over slots that were already freed.
  fp->file_name = nullptr;
  fp->file_name_size = 0;
  fp->ftemplate.template_data = nullptr;
  fp->ftemplate.template_size = 0;
  fp->secure_user_id = 0;
  memset(fp->fingerprint_id, FP_DB_WIPE_BYTE, sizeof fp->fingerprint_id);
  fp->bound = 0;
  memset(fp->binding, 0, sizeof fp->binding);
}

// Releases every slot, free ones included, so whatever a half-parsed entry had allocated is freed
// as well. With `remove_objects` false the storage is not touched.
void ReleaseSet(fp_db_t* db, bool remove_objects) {
  fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return;
  for (fp_fingerprint_t& fp : set->fingerprints) ReleaseEntry(db, &fp, remove_objects);
  WipeFree(set, sizeof *set);
  db->fingerprint_set = nullptr;
  db->dbFileTotalSize = 0;
}

// Finds the set only if it belongs to group `key`; a database holds one group at most. `*set` is
// left alone on failure. The name in `fn` is for the log, so that a message tells which public
// call failed.
int32_t GetSet(fp_db_t* db, uint32_t key, const char* fn, fp_fingerprint_set_t** set) {
  if (db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (db->fingerprint_set == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, fingerprint set is null!", fn);
    return FP_TA_ERR_NOT_FOUND;
  }
  if (db->fingerprint_set->fingerprint_set_key != key) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, set->fingerprint_set_key:%d, fingerprint_set_key:%d", fn,
              static_cast<int>(db->fingerprint_set->fingerprint_set_key), static_cast<int>(key));
    return FP_TA_ERR_NOT_FOUND;
  }
  *set = db->fingerprint_set;
  return 0;
}

// The common entrance for calls that work on one entry: group first, then index range, then slot
// state. The pointer leads into the set itself and is good only until the entries are reordered or
// the set is released.
int32_t GetUsed(fp_db_t* db, uint32_t key, uint32_t index, const char* fn, fp_fingerprint_t** fp) {
  fp_fingerprint_set_t* set = nullptr;
  int32_t r = GetSet(db, key, fn, &set);
  if (r != 0) return r;
  if (index >= FP_DB_MAX_FINGERPRINTS) return FP_TA_ERR_INVALID_INPUT;
  if (set->fingerprints[index].state != FP_DB_ENTRY_USED) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, ERROR, fingerprint: %d is empty!", fn, static_cast<int>(index));
    return FP_TA_ERR_NOT_FOUND;
  }
  *fp = &set->fingerprints[index];
  return 0;
}

int32_t PackBytes(uint8_t* buffer, uint32_t size, uint32_t* counter, const void* bytes,
                  uint32_t length) {
  if (counter == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // A NULL buffer means measuring: nothing is copied or checked, but the counter moves on just as
  // in a real pass, so both passes give the same size.
  if (buffer != nullptr) {
    // Compared with the room left instead of as a sum, which could wrap. With size 10, counter 8
    // and length 4, 4 > 2 is refused.
    if (*counter > size || length > size - *counter) return FP_TA_ERR_BAD_DATABASE;
    if (length != 0) memcpy(buffer + *counter, bytes, length);
  }
  *counter += length;
  return 0;
}

int32_t UnpackUint8(const uint8_t* data, uint32_t size, uint32_t* pos, uint8_t* value) {
  return unpack_bytes(data, size, pos, value, 1);
}

// A run of `length` bytes of the data, allocated; -504 for a zero length or
// no memory, -507 when the data ends first.
int32_t UnpackAllocated(const uint8_t* data, uint32_t size, uint32_t* pos, uint32_t length,
                        uint8_t** out) {
  if (length == 0) return FP_TA_ERR_NO_MEMORY;
  // Checked before allocating, so a damaged length field cannot ask for more memory than the data
  // itself could fill.
  if (*pos > size || length > size - *pos) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, %u bytes past the end (%x)", length,
              *pos);
    return FP_TA_ERR_BAD_DATABASE;
  }
  uint8_t* p = static_cast<uint8_t*>(fp_tee_malloc(length));
  if (p == nullptr) return FP_TA_ERR_NO_MEMORY;
  memcpy(p, data + *pos, length);
  *pos += length;
  *out = p;
  return 0;
}

// Returns the error from the calling function, so it must not be used while that function alone
// holds memory. The do/while form makes it one statement, usable after an `if` without braces.
#define DB_TRY(expr)          \
  do {                        \
    int32_t r_ = (expr);      \
    if (r_ != 0) return r_;   \
  } while (0)

// Reads one entry of a set into `fp` (marked used once anything it owns is
// allocated, so that a failure releases it with the database).
int32_t UnpackEntry(const uint8_t* data, uint32_t size, uint32_t* pos, uint8_t version,
                    fp_fingerprint_t* fp) {
  uint32_t state = 0;
  DB_TRY(unpack_uint32(data, size, pos, &state));
  // A free slot is stored as its 4-byte state and nothing more; the next entry follows directly.
  if (state == FP_DB_ENTRY_FREE) return 0;
  if (state != FP_DB_ENTRY_USED) {
    fp_ta_log(FP_LOG_ERR, "fp_db Unexpected entry value: %x", state);
    return FP_TA_ERR_BAD_DATABASE;
  }
  fp->state = FP_DB_ENTRY_USED;
  DB_TRY(unpack_bytes(data, size, pos, fp->fingerprint_id, FP_DB_ID_SIZE));
  uint64_t sid = 0;
  if (version >= kVersion3) DB_TRY(unpack_uint64(data, size, pos, &sid));
  fp->secure_user_id = sid;
  uint32_t template_size = 0;
  DB_TRY(unpack_uint32(data, size, pos, &template_size));
  if (version < FP_DB_VERSION) {
    // The template is inline: its bytes must lie inside the data before
    // anything is allocated for them.
    uint8_t* tpl = nullptr;
    // A zero template size is refused here, so a used entry never comes out of an older format
    // without template bytes.
    DB_TRY(UnpackAllocated(data, size, pos, template_size, &tpl));
    fp->ftemplate.template_data = tpl;
    fp->ftemplate.template_size = template_size;
    return 0;
  }
  // Format 17: the recorded size (the object gives the real one) and the
  // object's name, which must end within its size and be a valid object id
  // (1 to 63 characters).
  fp->ftemplate.template_size = template_size;
  uint32_t name_size = 0;
  DB_TRY(unpack_uint32(data, size, pos, &name_size));
  // This only inspects a name that lies fully inside the data, since memchr must not read beyond
  // it. A zero or overlong size falls through to UnpackAllocated, which returns the error.
  if (name_size != 0 && *pos <= size && name_size <= size - *pos) {
    const void* end = memchr(data + *pos, 0, name_size);
    // The distance excludes the terminator: the bytes "ab" and 0 give 2. A missing terminator
    // gives -1 and is refused as too short. After this, strcmp and logging may treat the name as a
    // string.
    const long length = end != nullptr ? static_cast<const uint8_t*>(end) - (data + *pos) : -1;
    if (length < 1 || length > FP_FS_NAME_MAX) {
      fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, bad file name (%x)", *pos);
      return FP_TA_ERR_BAD_DATABASE;
    }
  }
  uint8_t* name = nullptr;
  DB_TRY(UnpackAllocated(data, size, pos, name_size, &name));
  fp->file_name = reinterpret_cast<char*>(name);
  fp->file_name_size = name_size;
  return 0;
}

// Parses the whole packed database; nothing of the storage is touched.
int32_t UnpackRecords(const uint8_t* data, uint32_t size, uint8_t version, fp_db_t* db,
                      bool* other_algo) {
  // Reads from the very start, although fp_db_create has already looked at the magic and version.
  // Fields have no tags, so this order must mirror db_pack exactly, with the older formats leaving
  // out some of them.
  uint32_t pos = 0;
  DB_TRY(unpack_verify_uint32(data, size, &pos, FP_DB_MAGIC_START));
  uint8_t actual = 0;
  DB_TRY(UnpackUint8(data, size, &pos, &actual));
  if (actual != version) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, expected %x actual: %x", version,
              actual);
    return FP_TA_ERR_BAD_DATABASE;
  }
  *other_algo = version < kVersion16;
  // Formats before 16 do not say which algorithm made their templates and so count as different.
  // The difference alone is no failure here; db_unpack_v2_v3_v4_vx decides, once it knows whether
  // any entries exist.
  if (version >= kVersion16) {
    uint32_t algo = 0;
    DB_TRY(unpack_uint32(data, size, &pos, &algo));
    if (algo != static_cast<uint32_t>(getIalgorithmVersion())) *other_algo = true;
  }
  if (*other_algo) fp_ta_log(FP_LOG_INFO, "fp_db Check template DB ALGO VER different.");
  if (version == kVersion2) {
    DB_TRY(db_update_database_id(db));
  } else {
    uint64_t id = 0;
    DB_TRY(unpack_uint64(data, size, &pos, &id));
    db->database_id = id;
  }
  uint32_t has_set = 0;
  DB_TRY(unpack_uint32(data, size, &pos, &has_set));
  if (has_set > 1) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, set present: %x", has_set);
    return FP_TA_ERR_BAD_DATABASE;
  }
  DB_TRY(unpack_verify_uint32(data, size, &pos, FP_DB_MAGIC_HEADER));
  if (version == FP_DB_VERSION) {
    uint32_t stored_total = 0;  // recomputed from what loads
    DB_TRY(unpack_uint32(data, size, &pos, &stored_total));
  }
  if (has_set == 1) {
    fp_fingerprint_set_t* set =
        static_cast<fp_fingerprint_set_t*>(fp_tee_calloc(1, sizeof(fp_fingerprint_set_t)));
    if (set == nullptr) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s, set memmory alloc failed!", "db_unpack_v2_v3_v4_vx");
      return FP_TA_ERR_NO_MEMORY;
    }
    // Attached before its fields are read, so that if a later step fails db_destroy finds and
    // frees the set with whatever its entries hold.
    db->fingerprint_set = set;
    DB_TRY(unpack_uint32(data, size, &pos, &set->fingerprint_set_key));
    DB_TRY(unpack_verify_uint32(data, size, &pos, FP_DB_MAGIC_SET));
    DB_TRY(unpack_bytes(data, size, &pos, set->fingerprint_set_id, FP_DB_ID_SIZE));
    if (version < kVersion4) {
      fp_secure_random(set->fingerprint_state_id, FP_DB_ID_SIZE);
    } else {
      DB_TRY(unpack_bytes(data, size, &pos, set->fingerprint_state_id, FP_DB_ID_SIZE));
    }
    // The slots have no count in front of them: all FP_DB_MAX_FINGERPRINTS are stored, so changing
    // that number changes the format.
    for (fp_fingerprint_t& fp : set->fingerprints) {
      DB_TRY(UnpackEntry(data, size, &pos, version, &fp));
    }
  }
  return unpack_verify_uint32(data, size, &pos, FP_DB_MAGIC_END);
}

// Refuses the used entries of a format-17 database whose object name is not
// the one their own fingerprint id gives, or repeats the name of an entry
// already accepted: such a name may be another finger's template or another
// object altogether (another group's database), which the entry must never
// read, rewrite or remove. A refused entry leaves the set; its object stays.
bool RefuseForeignNames(fp_fingerprint_set_t* set, fp_db_t* db) {
  bool refused = false;
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    fp_fingerprint_t& fp = set->fingerprints[i];
    if (fp.state != FP_DB_ENTRY_USED) continue;
    // The name must first match the entry's own id, so two entries can share a name only when the
    // leading id bytes behind it are equal too.
    bool ok = NameIsOwn(&fp);
    // Only earlier slots are compared, so the first of two entries with the same name stays and
    // the second goes. Slots already refused are free by now and no longer count.
    for (uint32_t j = 0; ok && j < i; ++j) {
      const fp_fingerprint_t& other = set->fingerprints[j];
      if (other.state == FP_DB_ENTRY_USED && strcmp(other.file_name, fp.file_name) == 0) ok = false;
    }
    if (ok) continue;
    fp_ta_log(FP_LOG_ERR, "fp_db %s: entry %d names %s, not its own template: refused",
              "db_unpack_v2_v3_v4_vx", static_cast<int>(i), fp.file_name);
    fp.ftemplate.template_size = 0;  // nothing was loaded
    ReleaseEntry(db, &fp, false);
    refused = true;
  }
  return refused;
}

// Loads the template object of every used entry of a format-17 database.
// Only a missing or empty object drops its entry (and, when that or a
// refused name leaves the set empty, the set, with a new database id); any
// other failure fails the load before anything is removed.
int32_t LoadTemplateObjects(fp_db_t* db) {
  fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return 0;
  bool dropped[FP_DB_MAX_FINGERPRINTS] = {};
  bool refused[FP_DB_MAX_FINGERPRINTS] = {};
  // Runs before any object is opened, so a foreign name is never read. A refusal also sets the
  // flag that lets an empty set be discarded below.
  bool any_dropped = RefuseForeignNames(set, db);
  // Shared by all entries of this load, so the key is derived once at most instead of once per
  // entry.
  BindingKey bind_key;
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    fp_fingerprint_t& fp = set->fingerprints[i];
    if (fp.state != FP_DB_ENTRY_USED) continue;
    int32_t r = db_get_template_from_file(&fp.ftemplate, fp.file_name);
    if (r == 0) {
      // An object that is not this entry's (another finger's, an edited or
      // older one) is left out; its object stays.
      r = TakeBinding(&bind_key, set->fingerprint_set_key, &fp);
      if (r == 0) continue;
      if (r == 1) {
        fp_ta_log(FP_LOG_ERR, "fp_db %s: entry %d, %s is not bound to it: left out",
                  "db_unpack_v2_v3_v4_vx", static_cast<int>(i), fp.file_name);
        refused[i] = any_dropped = true;
        continue;
      }
      return r;
    }
    fp_ta_log(FP_LOG_ERR, "%s: db_get_template_from_file failed with error %d",
              "db_unpack_v2_v3_v4_vx", r);
    // Leaving here is still harmless to storage. If entry 0 has lost its object and entry 2 meets
    // a storage fault, the load fails before the second loop, and entry 0 is not dropped.
    if (r != FP_TA_ERR_NOT_FOUND) return r;
    dropped[i] = any_dropped = true;
  }
  // The second pass does the releasing, once every object has given an answer.
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    if (!dropped[i] && !refused[i]) continue;
    if (dropped[i]) set->fingerprints[i].ftemplate.template_size = 0;  // nothing was loaded
    // Remembered before the release frees the name, so that the sweep does not take the object for
    // an unnamed one.
    if (refused[i]) KeepName(db, &set->fingerprints[i]);
    // Dropped entries had a missing or empty object, and what is left of it is removed. Refused
    // ones pass false, so an object that failed its check is kept.
    ReleaseEntry(db, &set->fingerprints[i], dropped[i]);
  }
  // Without a drop or refusal, a set that was stored empty stays as it is.
  if (any_dropped && UsedCount(set) == 0) {
    DB_TRY(db_update_database_id(db));
    ReleaseSet(db, true);
  }
  return 0;
}

int32_t db_unpack_v2_v3_v4_vx(fp_db_t** out, const uint8_t* data, uint32_t size,
                              uint8_t version) {
  fp_db_t* db = static_cast<fp_db_t*>(fp_tee_calloc(1, sizeof(fp_db_t)));
  if (db == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, db memmory alloc failed!", "db_unpack_v2_v3_v4_vx");
    return FP_TA_ERR_NO_MEMORY;
  }
  bool other_algo = false;
  int32_t r = UnpackRecords(data, size, version, db, &other_algo);
  if (r == 0 && version == FP_DB_VERSION) r = LoadTemplateObjects(db);
  if (r != 0) {
    // Frees the partly built database but removes no template objects, so the same data can be
    // loaded again later.
    db_destroy(db);
    return r;
  }
  // Summed from the templates really loaded, after their bindings were cut off, and not taken from
  // the stored total.
  uint32_t total = 0;
  if (db->fingerprint_set != nullptr) {
    for (const fp_fingerprint_t& fp : db->fingerprint_set->fingerprints) {
      if (fp.state == FP_DB_ENTRY_USED) total += fp.ftemplate.template_size;
    }
  }
  db->dbFileTotalSize = total;
  uint32_t used = UsedCount(db->fingerprint_set);
  *out = db;
  // The database is handed out even though an error is returned, so the caller has to destroy it
  // here as after success. An empty database of another algorithm loads normally.
  if (used > 0 && other_algo) {
    fp_ta_log(FP_LOG_ERR, "fp_db Check template DB ALGO VER failed!!!!! template_cnt:%d",
              static_cast<int>(used));
    return FP_TA_ERR_UNSUPPORTED;
  }
  fp_ta_log(FP_LOG_INFO, "db_unpack_by_version end db->dbFileTotalSize[%d]",
            static_cast<int>(db->dbFileTotalSize));
  return 0;
}

}  // namespace

// Gives other sources the same wipe and free that the entries use.
void db_wipe_free(void* p, uint32_t size) { WipeFree(p, size); }

// ---------------------------------------------------------------------------
// Byte order helpers

int32_t pack_uint32(uint8_t* buffer, uint32_t size, uint32_t* counter, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return PackBytes(buffer, size, counter, b, sizeof b);
}

int32_t pack_uint64(uint8_t* buffer, uint32_t size, uint32_t* counter, uint64_t value) {
  if (counter == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // Both halves are checked together, so a buffer with only 4 to 7 bytes left does not receive the
  // high word alone.
  if (buffer != nullptr && (*counter > size || 8 > size - *counter)) return FP_TA_ERR_BAD_DATABASE;
  DB_TRY(pack_uint32(buffer, size, counter, static_cast<uint32_t>(value >> 32)));
  return pack_uint32(buffer, size, counter, static_cast<uint32_t>(value));
}

int32_t unpack_bytes(const uint8_t* data, uint32_t size, uint32_t* pos, uint8_t* out,
                     uint32_t length) {
  if (data == nullptr || pos == nullptr || (out == nullptr && length != 0)) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The position only advances after a complete copy; a failed read leaves it where it was.
  if (*pos > size || length > size - *pos) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, %u bytes past the end (%x)", length,
              *pos);
    return FP_TA_ERR_BAD_DATABASE;
  }
  if (length != 0) memcpy(out, data + *pos, length);
  *pos += length;
  return 0;
}

int32_t unpack_uint32(const uint8_t* data, uint32_t size, uint32_t* pos, uint32_t* value) {
  if (value == nullptr) return FP_TA_ERR_INVALID_INPUT;
  uint8_t b[4];
  DB_TRY(unpack_bytes(data, size, pos, b, sizeof b));
  *value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
  return 0;
}

int32_t unpack_uint64(const uint8_t* data, uint32_t size, uint32_t* pos, uint64_t* value) {
  if (value == nullptr || pos == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // The full 8 bytes are required before the first half is read, so the position moves by 8 or not
  // at all. NULL data passes this test and is refused by unpack_bytes.
  if (data != nullptr && (*pos > size || 8 > size - *pos)) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, %u bytes past the end (%x)", 8u, *pos);
    return FP_TA_ERR_BAD_DATABASE;
  }
  uint32_t high = 0, low = 0;
  DB_TRY(unpack_uint32(data, size, pos, &high));
  DB_TRY(unpack_uint32(data, size, pos, &low));
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return 0;
}

int32_t unpack_verify_uint32(const uint8_t* data, uint32_t size, uint32_t* pos,
                             uint32_t expected) {
  if (pos == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // Kept because the position has moved past the word by the time a mismatch is logged.
  uint32_t at = *pos;
  uint32_t actual = 0;
  DB_TRY(unpack_uint32(data, size, pos, &actual));
  if (actual != expected) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error: when unpacking DB, expected %x actual: %x position: (%x)",
              expected, actual, at);
    return FP_TA_ERR_BAD_DATABASE;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Names and template objects

uint32_t trim_id_32(const uint8_t* id) {
  // Takes the first 4 id bytes in big-endian order, the same bytes the object name is made of: an
  // id starting 0a 1b 2c 3d gives 0x0a1b2c3d and the name "0a1b2c3d". NULL gives 0, a value
  // DrawFingerprintId does not hand out.
  if (id == nullptr) return 0;
  return (static_cast<uint32_t>(id[0]) << 24) | (static_cast<uint32_t>(id[1]) << 16) |
         (static_cast<uint32_t>(id[2]) << 8) | id[3];
}

// Writes two digits per id byte, high half first. `name` needs FP_DB_FILE_NAME_DIGITS + 1 bytes.
// The digits must stay lower case, since TemplateObjectName accepts no others.
void db_generate_file_name(const uint8_t* id, char* name) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < FP_DB_FILE_NAME_DIGITS / 2; ++i) {
    name[2 * i] = kDigits[id[i] >> 4];
    name[2 * i + 1] = kDigits[id[i] & 15];
  }
  name[FP_DB_FILE_NAME_DIGITS] = '\0';
}

// On success the caller owns `*path` and needs `*path_size`, terminator included, to wipe and free
// it. On failure neither output is written.
int32_t db_generate_full_path(const char* file_name, char** path, uint32_t* path_size) {
  if (file_name == nullptr || path == nullptr || path_size == nullptr) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint32_t size = static_cast<uint32_t>(strlen(file_name)) + 1;
  if (g_work_path != nullptr) size += static_cast<uint32_t>(strlen(g_work_path)) + 1;
  char* p = static_cast<char*>(fp_tee_malloc(size));
  if (p == nullptr) return FP_TA_ERR_NO_MEMORY;
  int n = g_work_path != nullptr ? snprintf(p, size, "%s/%s", g_work_path, file_name)
                                 : snprintf(p, size, "%s", file_name);
  // snprintf returns the length without the terminator, so a value equal to `size` already means
  // the text was cut. The name limit of the storage is checked at the same time.
  if (n < 0 || static_cast<uint32_t>(n) >= size || static_cast<uint32_t>(n) > FP_FS_NAME_MAX) {
    fp_ta_log(FP_LOG_ERR, "%s: path truncated to '%s'", "db_generate_full_path", p);
    WipeFree(p, size);
    return FP_TA_ERR_LENGTH;
  }
  *path = p;
  *path_size = size;
  return 0;
}

int32_t db_get_template_from_file(fp_template_t* tpl, const char* name) {
  if (tpl == nullptr || name == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // One open gives the object's size and bytes; the buffer is sized by the
  // object, whatever size the database recorded.
  uint8_t* buf = nullptr;
  uint32_t file_size = 0;
  int32_t r = fp_tee_fs_read_object(name, &buf, &file_size);
  if (r == FP_TA_ERR_NO_MEMORY) {
    fp_ta_log(FP_LOG_ERR, "tempdata memory alloc failed!");
    return FP_TA_ERR_NO_MEMORY;
  }
  if (r != 0 || file_size == 0) {
    fp_ta_log(FP_LOG_ERR, "fp_db read file :%s error:%d, real size:%d", name, r,
              static_cast<int>(file_size));
    // Missing or empty: the entry has lost its template. Anything else is a
    // storage fault that says nothing about the object.
    return r == 0 || r == FP_TA_ERR_NOT_FOUND ? FP_TA_ERR_NOT_FOUND : FP_TA_ERR_TEMPLATE_SIZE;
  }
  // The binding behind a template is not part of its recorded size.
  const uint32_t content = HasBinding(buf, file_size) ? file_size - FP_DB_BINDING_SIZE : file_size;
  // Worth a log line only; the object's own size is used either way.
  if (content > tpl->template_size) {
    fp_ta_log(FP_LOG_INFO, "fp_db file_size:%d is larger than ftemplate->size:%d",
              static_cast<int>(file_size), static_cast<int>(tpl->template_size));
  }
  // The entry now owns the buffer. The size still counts the binding until TakeBinding cuts it
  // off.
  tpl->template_data = buf;
  tpl->template_size = file_size;
  fp_ta_log(FP_LOG_DBG, "read template file succeed, ret[%d]", static_cast<int>(file_size));
  return 0;
}

// Makes the object name from the entry's id, writes the bound object and gives the entry the name.
// The entry must not have a name yet, because the pointer is replaced without being freed;
// fp_db_update_finger_template handles entries that have one.
int32_t db_write_template_file(fp_fingerprint_t* fp, uint32_t key, const fp_template_t* tpl) {
  if (fp == nullptr || tpl == nullptr) return FP_TA_ERR_INVALID_INPUT;
  char name[FP_DB_FILE_NAME_DIGITS + 1];
  db_generate_file_name(fp->fingerprint_id, name);
  char* path = nullptr;
  uint32_t path_size = 0;
  DB_TRY(db_generate_full_path(name, &path, &path_size));
  int32_t r = WriteBoundObject(path, key, fp, tpl);
  if (r != 0) {
    WipeFree(path, path_size);
    fp->file_name = nullptr;
    fp->file_name_size = 0;
    return r;
  }
  // Ownership of the path passes to the entry, and ReleaseEntry frees it.
  fp->file_name = path;
  fp->file_name_size = path_size;
  return 0;
}

// ---------------------------------------------------------------------------
// Creation, packing, release

int32_t db_update_database_id(fp_db_t* db) {
  if (db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  uint64_t id = 0;
  // A fresh random value, not a counter, so ids can be compared for equality but not for age.
  fp_secure_random(&id, sizeof id);
  db->database_id = id;
  fp_ta_log(FP_LOG_DBG, "fp_db %s: 0x%08x%08x", "db_update_database_id",
            static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id));
  return 0;
}

int32_t fp_db_create(fp_db_t** out, const uint8_t* data, uint32_t size) {
  if (out == nullptr || (data == nullptr && size != 0)) return FP_TA_ERR_INVALID_INPUT;
  // No data means a new, empty database with its own id. Data that is not NULL but has size 0 is
  // different: it fails at the magic below.
  if (data == nullptr) {
    fp_db_t* db = static_cast<fp_db_t*>(fp_tee_calloc(1, sizeof(fp_db_t)));
    if (db == nullptr) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s, db memmory alloc failed!", "fp_db_create");
      return FP_TA_ERR_NO_MEMORY;
    }
    db_update_database_id(db);
    *out = db;
    return 0;
  }
  // Only the magic and version are read here, to choose the path; the unpacker starts again at
  // position 0.
  uint32_t pos = 0;
  uint32_t magic = 0;
  if (unpack_uint32(data, size, &pos, &magic) != 0 || magic != FP_DB_MAGIC_START) {
    fp_ta_log(FP_LOG_ERR, "fp_db Invalid DB start!");
    return FP_TA_ERR_BAD_DATABASE;
  }
  uint8_t version = 0;
  if (UnpackUint8(data, size, &pos, &version) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_db Error reading database version");
    return FP_TA_ERR_BAD_DATABASE;
  }
  fp_ta_log(FP_LOG_INFO, "fp_db unpack db version: 0x%x", version);
  switch (version) {
    case kVersionOld:
      fp_ta_log(FP_LOG_ERR, "fp_db Unsupported old version: %x", version);
      return FP_TA_ERR_BAD_DATABASE;
    case kVersion2:
    case kVersion3:
      // Nothing is rewritten at this point. The old format disappears when the database is next
      // packed, since db_pack writes FP_DB_VERSION whatever was loaded.
      fp_ta_log(FP_LOG_INFO, "fp_db Current version: %x upgrading to %x", version, kVersion4);
      return db_unpack_v2_v3_v4_vx(out, data, size, version);
    case kVersion4:
    case kVersion16:
    case FP_DB_VERSION:
      return db_unpack_v2_v3_v4_vx(out, data, size, version);
    default:
      fp_ta_log(FP_LOG_ERR, "fp_db Unknown/unsupported version: %x", version);
      return FP_TA_ERR_BAD_DATABASE;
  }
}

// Writes the database in the current format, or just counts its bytes when `buffer` is NULL.
// Without a set that comes to 4 + 1 + 4 + 8 + 4 + 4 + 4 + 4 = 33 bytes. The field order must match
// UnpackRecords and UnpackEntry.
int32_t db_pack(fp_db_t* db, uint8_t* buffer, uint32_t size, uint32_t* counter) {
  if (counter == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, input writecounter is null!", "db_pack");
    return FP_TA_ERR_INVALID_INPUT;
  }
  *counter = 0;
  if (db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  const uint8_t version = FP_DB_VERSION;
  const fp_fingerprint_set_t* set = db->fingerprint_set;
  DB_TRY(pack_uint32(buffer, size, counter, FP_DB_MAGIC_START));
  DB_TRY(PackBytes(buffer, size, counter, &version, 1));
  DB_TRY(pack_uint32(buffer, size, counter, static_cast<uint32_t>(getIalgorithmVersion())));
  DB_TRY(pack_uint64(buffer, size, counter, db->database_id));
  DB_TRY(pack_uint32(buffer, size, counter, set != nullptr ? 1u : 0u));
  DB_TRY(pack_uint32(buffer, size, counter, FP_DB_MAGIC_HEADER));
  DB_TRY(pack_uint32(buffer, size, counter, db->dbFileTotalSize));
  if (set != nullptr) {
    DB_TRY(pack_uint32(buffer, size, counter, set->fingerprint_set_key));
    DB_TRY(pack_uint32(buffer, size, counter, FP_DB_MAGIC_SET));
    DB_TRY(PackBytes(buffer, size, counter, set->fingerprint_set_id, FP_DB_ID_SIZE));
    DB_TRY(PackBytes(buffer, size, counter, set->fingerprint_state_id, FP_DB_ID_SIZE));
    for (const fp_fingerprint_t& fp : set->fingerprints) {
      if (fp.state != FP_DB_ENTRY_FREE && fp.state != FP_DB_ENTRY_USED) {
        fp_ta_log(FP_LOG_ERR, "fp_db Unexpected entry value: %x", fp.state);
        return FP_TA_ERR_BAD_DATABASE;
      }
      DB_TRY(pack_uint32(buffer, size, counter, fp.state));
      if (fp.state == FP_DB_ENTRY_FREE) continue;
      // A missing name becomes size 0, for which PackBytes copies nothing; UnpackEntry does not
      // accept such an entry.
      uint32_t name_size = fp.file_name != nullptr ? fp.file_name_size : 0;
      DB_TRY(PackBytes(buffer, size, counter, fp.fingerprint_id, FP_DB_ID_SIZE));
      DB_TRY(pack_uint64(buffer, size, counter, fp.secure_user_id));
      DB_TRY(pack_uint32(buffer, size, counter, fp.ftemplate.template_size));
      DB_TRY(pack_uint32(buffer, size, counter, name_size));
      DB_TRY(PackBytes(buffer, size, counter, fp.file_name, name_size));
    }
  }
  return pack_uint32(buffer, size, counter, FP_DB_MAGIC_END);
}

int32_t fp_db_get_data_size(fp_db_t* db, uint32_t* size) {
  if (size == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // The measuring pass uses the same code as the writing pass, so the two cannot disagree while
  // the database stays unchanged.
  return db_pack(db, nullptr, 0, size);
}

int32_t fp_db_get_data(fp_db_t* db, uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return FP_TA_ERR_INVALID_INPUT;
  uint32_t written = 0;
  DB_TRY(db_pack(db, buffer, size, &written));
  // The size has to be exactly the one fp_db_get_data_size gave; a larger buffer is refused too,
  // even though everything fitted.
  return written == size ? 0 : FP_TA_ERR_BAD_DATABASE;
}

// Frees the memory only: the template objects stay in storage for the next load.
void db_destroy(fp_db_t* db) {
  if (db == nullptr) return;
  ReleaseSet(db, false);
  WipeFree(db, sizeof *db);
}

int32_t fp_db_destroy(fp_db_t** db) {
  if (db == nullptr || *db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  db_destroy(*db);
  *db = nullptr;
  return 0;
}

int32_t fp_db_get_database_id(fp_db_t* db, uint64_t* id) {
  if (db == nullptr || id == nullptr) return FP_TA_ERR_INVALID_INPUT;
  *id = db->database_id;
  return 0;
}

int32_t fp_db_get_data_total_size(fp_db_t* db, uint32_t* size) {
  if (db == nullptr || size == nullptr) return FP_TA_ERR_INVALID_INPUT;
  *size = db->dbFileTotalSize;
  fp_ta_log(FP_LOG_DBG, "%s: pDb->dbFileTotalSize[%d]", "fp_db_get_data_total_size",
            static_cast<int>(*size));
  return 0;
}

int32_t fp_db_release_work_path(void) {
  WipeFree(g_work_path, g_work_path_size);
  // With the pointer cleared, calling again does nothing.
  g_work_path = nullptr;
  g_work_path_size = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Access

int32_t fp_db_get_set(fp_db_t* db, uint32_t key, fp_fingerprint_set_t** set) {
  if (set == nullptr) return FP_TA_ERR_INVALID_INPUT;
  return GetSet(db, key, "fp_db_get_set", set);
}

// Hands out the live entry, not a copy; the database keeps ownership of its name and template.
int32_t fp_db_get_fingerprint(fp_db_t* db, uint32_t key, uint32_t index, fp_fingerprint_t** fp) {
  if (fp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  return GetUsed(db, key, index, "fp_db_get_fingerprint", fp);
}

int32_t fp_db_get_fingerprint_id(fp_db_t* db, uint32_t key, uint32_t index, uint8_t* id) {
  if (id == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_get_fingerprint_id", &fp));
  memcpy(id, fp->fingerprint_id, FP_DB_ID_SIZE);
  return 0;
}

int32_t fp_db_get_secure_user_id(fp_db_t* db, uint32_t key, uint32_t index, uint64_t* sid) {
  if (sid == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_get_secure_user_id", &fp));
  *sid = fp->secure_user_id;
  return 0;
}

int32_t fp_db_set_secure_user_id(fp_db_t* db, uint32_t key, uint32_t index, uint64_t sid) {
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_set_secure_user_id", &fp));
  fp->secure_user_id = sid;
  return 0;
}

int32_t fp_db_get_fingerprint_set_id(fp_db_t* db, uint32_t key, uint8_t* id) {
  if (id == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_set_t* set = nullptr;
  DB_TRY(GetSet(db, key, "fp_db_get_fingerprint_set_id", &set));
  memcpy(id, set->fingerprint_set_id, FP_DB_ID_SIZE);
  return 0;
}

int32_t fp_db_get_fingerprint_state_id(fp_db_t* db, uint32_t key, uint8_t* id) {
  if (id == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_set_t* set = nullptr;
  DB_TRY(GetSet(db, key, "fp_db_get_fingerprint_state_id", &set));
  memcpy(id, set->fingerprint_state_id, FP_DB_ID_SIZE);
  return 0;
}

int32_t fp_db_get_fingerprint_count(fp_db_t* db, uint32_t key, uint32_t* count) {
  if (db == nullptr || count == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // No set, or another group's: no fingerprints (the first enrolment of a
  // group starts from here).
  *count = 0;
  fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return 0;
  if (set->fingerprint_set_key != key) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, set->fingerprint_set_key:%d, fingerprint_set_key:%d",
              "fp_db_get_fingerprint_count", static_cast<int>(set->fingerprint_set_key),
              static_cast<int>(key));
    return 0;
  }
  *count = UsedCount(set);
  return 0;
}

// Lists used slots in ascending order and stops at `max`: with slots 0, 2 and 3 in use and max 2
// the result is 0, 2 and a count of 2. Places beyond the count are 0, which is also a valid index,
// so callers must go by `count`.
int32_t fp_db_get_indices(fp_db_t* db, uint32_t key, uint32_t* indices, uint32_t max,
                          uint32_t* count) {
  if (indices == nullptr || count == nullptr) return FP_TA_ERR_INVALID_INPUT;
  *count = 0;
  if (max < 1 || max > FP_DB_MAX_FINGERPRINTS) return FP_TA_ERR_INVALID_INPUT;
  memset(indices, 0, max * sizeof *indices);
  fp_fingerprint_set_t* set = nullptr;
  DB_TRY(GetSet(db, key, "fp_db_get_indices", &set));
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS && *count < max; ++i) {
    if (set->fingerprints[i].state == FP_DB_ENTRY_USED) indices[(*count)++] = i;
  }
  return 0;
}

int32_t fp_db_get_template(fp_db_t* db, uint32_t key, uint32_t index, fp_template_t** tpl) {
  if (tpl == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_get_template", &fp));
  *tpl = &fp->ftemplate;
  return 0;
}

int32_t fp_db_get_templates(fp_db_t* db, uint32_t key, const uint32_t* indices, uint32_t count,
                            fp_template_t** tpls) {
  if (indices == nullptr || tpls == nullptr || count < 1 || count > FP_DB_MAX_FINGERPRINTS) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Stops at the first bad index; the places before it are already filled, so the array is usable
  // only after a return of 0.
  for (uint32_t i = 0; i < count; ++i) {
    fp_fingerprint_t* fp = nullptr;
    DB_TRY(GetUsed(db, key, indices[i], "fp_db_get_templates", &fp));
    tpls[i] = &fp->ftemplate;
  }
  return 0;
}

// Takes no group key: it searches whichever set is loaded and returns the lowest matching slot.
int32_t fp_db_get_index_of_id32(fp_db_t* db, uint32_t fid32, uint32_t* index) {
  if (db == nullptr || index == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return FP_TA_ERR_NOT_FOUND;
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    const fp_fingerprint_t& fp = set->fingerprints[i];
    if (fp.state == FP_DB_ENTRY_USED && trim_id_32(fp.fingerprint_id) == fid32) {
      *index = i;
      fp_ta_log(FP_LOG_DBG, "fp_db %s: find fid: 0x%x, index:%d", "fp_db_get_index_of_id32",
                fid32, static_cast<int>(i));
      return 0;
    }
  }
  fp_ta_log(FP_LOG_DBG, "fp_db %s: find fid: 0x%x, index:%d", "fp_db_get_index_of_id32", fid32,
            -1);
  return FP_TA_ERR_NOT_FOUND;
}

// Moves one entry to slot 0 and shifts the ones before it up by one: index 2 of A, B, C, D gives
// C, A, B, D. Indices and entry pointers obtained earlier may now mean another finger. For index 0
// the memmove moves nothing.
int32_t fp_db_set_template_first(fp_db_t* db, uint32_t key, uint32_t index) {
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_set_template_first", &fp));
  fp_fingerprint_t* entries = db->fingerprint_set->fingerprints;
  fp_fingerprint_t moved = entries[index];
  memmove(&entries[1], &entries[0], index * sizeof *entries);
  entries[0] = moved;
  // The buffers belong to slot 0 now; this clears the leftover copy of the id, user id and
  // pointers from the stack without freeing anything.
  memset(&moved, 0, sizeof moved);
  fp_ta_log(FP_LOG_DBG, "fp_db %s: match index:%d, move it first.", "fp_db_set_template_first",
            static_cast<int>(index));
  return 0;
}

// ---------------------------------------------------------------------------
// Changes

namespace {

// Draws a fingerprint id whose 32-bit form is not 0 (which the normal world
// reads as "all" or "none") and whose object name no used entry and no
// stored object already has: object names are shared by all groups.
int32_t DrawFingerprintId(const fp_fingerprint_set_t* set, uint8_t* id) {
  for (int draw = 0; draw < kMaxIdDraws; ++draw) {
    fp_secure_random(id, FP_DB_ID_SIZE);
    uint32_t fid32 = trim_id_32(id);
    if (fid32 == 0) continue;
    bool taken = false;
    for (const fp_fingerprint_t& fp : set->fingerprints) {
      // `id` normally lies in the slot being filled, but that slot is still free, so the new id is
      // not found to clash with itself.
      if (fp.state == FP_DB_ENTRY_USED && trim_id_32(fp.fingerprint_id) == fid32) taken = true;
    }
    if (taken) continue;
    char name[FP_DB_FILE_NAME_DIGITS + 1];
    db_generate_file_name(id, name);
    char* path = nullptr;
    uint32_t path_size = 0;
    DB_TRY(db_generate_full_path(name, &path, &path_size));
    // The set only knows its own group, while another group may already have an object of this
    // name; writing to it would replace that group's template.
    int32_t r = fp_tee_fs_exist(path);
    WipeFree(path, path_size);
    if (r == FP_FS_NOT_EXIST) return 0;
    // A failed check is not read as a free name. Only a clear "does not exist" ends the draw with
    // success, and a return of 0, an object that exists, leads to another draw.
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s: checking the template object failed: %d",
                "fp_db_add_fingerprint", r);
      return FP_TA_ERR_TEMPLATE_WRITE;
    }
  }
  fp_ta_log(FP_LOG_ERR, "fp_db %s: no unused fingerprint id after %d draws",
            "fp_db_add_fingerprint", kMaxIdDraws);
  return FP_TA_ERR_TEMPLATE_WRITE;
}

}  // namespace

// Adds a template to the first free slot. On success the database takes over tpl->template_data,
// which must come from the fp_tee allocator since it is freed there; on failure it stays with the
// caller. `index` may be NULL.
int32_t fp_db_add_fingerprint(fp_db_t* db, uint32_t key, uint64_t secure_user_id,
                              fp_template_t* tpl, uint32_t* index) {
  if (db == nullptr || tpl == nullptr || tpl->template_data == nullptr ||
      tpl->template_size == 0) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_fingerprint_set_t* set = db->fingerprint_set;
  bool new_set = false;
  // An existing set of another group is refused, not replaced.
  if (set != nullptr && set->fingerprint_set_key != key) {
    fp_ta_log(FP_LOG_ERR, "fp_db %s, set->fingerprint_set_key:%d, fingerprint_set_key:%d",
              "fp_db_add_fingerprint", static_cast<int>(set->fingerprint_set_key),
              static_cast<int>(key));
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (set == nullptr) {
    set = static_cast<fp_fingerprint_set_t*>(fp_tee_calloc(1, sizeof(fp_fingerprint_set_t)));
    if (set == nullptr) return FP_TA_ERR_NO_MEMORY;
    set->fingerprint_set_key = key;
    fp_secure_random(set->fingerprint_set_id, FP_DB_ID_SIZE);
    db->fingerprint_set = set;
    new_set = true;
  }
  // The out-of-range value stands for "no free slot" and is tested after the search.
  uint32_t slot = FP_DB_MAX_FINGERPRINTS;
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    if (set->fingerprints[i].state == FP_DB_ENTRY_FREE) {
      slot = i;
      break;
    }
  }
  if (slot == FP_DB_MAX_FINGERPRINTS) return FP_TA_ERR_LENGTH;
  fp_fingerprint_t* fp = &set->fingerprints[slot];
  // The id comes first, because both the object name and the binding are made from it.
  int32_t r = DrawFingerprintId(set, fp->fingerprint_id);
  fp->secure_user_id = secure_user_id;  // the binding covers it
  if (r == 0) r = db_write_template_file(fp, key, tpl);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "db_write_template_file failed");
    // The slot was still free throughout, so clearing the id and user id is enough to undo the
    // attempt.
    memset(fp->fingerprint_id, FP_DB_WIPE_BYTE, FP_DB_ID_SIZE);
    fp->secure_user_id = 0;
    // A set made for this add goes again: the database is as it was.
    if (new_set) ReleaseSet(db, false);
    return r;
  }
  fp->state = FP_DB_ENTRY_USED;
  // Copies the pointer, not the bytes: from here the entry owns the template buffer.
  fp->ftemplate = *tpl;
  fp->secure_user_id = secure_user_id;
  db->dbFileTotalSize += tpl->template_size;
  if (index != nullptr) *index = slot;
  db_update_database_id(db);
  // The state id changes with each add, while the set id was drawn once when the set was made.
  fp_secure_random(set->fingerprint_state_id, FP_DB_ID_SIZE);
  fp_ta_log(FP_LOG_INFO, "fp_db_add_fingerprint end, pDb->dbFileTotalSize[%d]",
            static_cast<int>(db->dbFileTotalSize));
  return 0;
}

int32_t fp_db_delete_fingerprint(fp_db_t* db, uint32_t key, uint32_t index) {
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_delete_fingerprint", &fp));
  // The state becomes free here, so the count that follows no longer includes this entry.
  ReleaseEntry(db, fp, true);
  if (UsedCount(db->fingerprint_set) == 0) {
    db_update_database_id(db);
    // The last finger takes the set with it, so the next add starts a new set, with a new set id
    // and possibly for another group.
    return fp_db_remove_set(db, key);
  }
  return 0;
}

// Removes the whole group, template objects included; compare db_destroy, which keeps them.
int32_t fp_db_remove_set(fp_db_t* db, uint32_t key) {
  fp_fingerprint_set_t* set = nullptr;
  DB_TRY(GetSet(db, key, "fp_db_remove_set", &set));
  ReleaseSet(db, true);
  return 0;
}

// Replaces the template of a used entry under its existing object name and id. As with an add, the
// database owns tpl->template_data after success only. It must be a different buffer from the
// entry's current one, which is wiped and freed before the new one is taken.
int32_t fp_db_update_finger_template(fp_db_t* db, uint32_t key, uint32_t index,
                                     fp_template_t* tpl) {
  if (db == nullptr || tpl == nullptr || tpl->template_data == nullptr ||
      tpl->template_size == 0) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_fingerprint_set_t* set = nullptr;
  DB_TRY(GetSet(db, key, "fp_db_update_finger_template", &set));
  if (index >= FP_DB_MAX_FINGERPRINTS) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_t* fp = &set->fingerprints[index];
  if (fp->state != FP_DB_ENTRY_USED || fp->file_name == nullptr) {
    return FP_TA_ERR_TEMPLATE_REPLACE;
  }
  // The entry takes the new binding only once the object holds the new bytes.
  int32_t r = WriteBoundObject(fp->file_name, key, fp, tpl);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_tee_fs_write failed, result[%d]", r);
    return r;
  }
  WipeFree(fp->ftemplate.template_data, fp->ftemplate.template_size);
  // The old size has to be read before the assignment below overwrites it. A total of 5000 with a
  // template going from 1200 to 1500 bytes becomes 5300.
  db->dbFileTotalSize = db->dbFileTotalSize - fp->ftemplate.template_size + tpl->template_size;
  fp->ftemplate = *tpl;
  fp_ta_log(FP_LOG_INFO, "Update fingerprint succeed, template size[%d] totalSize[%d]",
            static_cast<int>(tpl->template_size), static_cast<int>(db->dbFileTotalSize));
  return 0;
}

int32_t fp_db_check_binding(fp_db_t* db, uint32_t key, uint32_t index) {
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_check_binding", &fp));
  // Here 0 means there is nothing to compare: the entry has no binding, or its template is not in
  // memory.
  if (!fp->bound || fp->ftemplate.template_data == nullptr) return 0;
  uint8_t mac[FP_HMAC_SHA256_SIZE];
  BindingKey bind_key;
  // Recomputed from the bytes in memory and compared with the MAC the entry kept from its load or
  // last write; storage is not read. Any change to the template, id, user id or group since then
  // shows up.
  DB_TRY(BindingMac(&bind_key, key, fp, fp->ftemplate.template_data, fp->ftemplate.template_size,
                    mac));
  const bool ok = SameMac(mac, fp->binding);
  fp_secure_wipe(mac, sizeof mac);
  if (ok) return 0;
  fp_ta_log(FP_LOG_ERR, "fp_db %s: the template of entry %d is not the one bound to it",
            "fp_db_check_binding", static_cast<int>(index));
  return FP_TA_ERR_BAD_DATABASE;
}

// Writes a bound object for each used entry that lacks a name or a binding: entries from the older
// formats, whose templates were inline, and entries whose object had no binding.
int32_t fp_db_bind_templates(fp_db_t* db) {
  if (db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return 0;
  const uint32_t key = set->fingerprint_set_key;
  for (fp_fingerprint_t& fp : set->fingerprints) {
    if (fp.state != FP_DB_ENTRY_USED || (fp.file_name != nullptr && fp.bound)) continue;
    const bool has_template = fp.ftemplate.template_data != nullptr && fp.ftemplate.template_size != 0;
    // A template not in memory (to come back through the normal world)
    // keeps its object as it is.
    if (fp.file_name != nullptr && !has_template) continue;
    // This stays the result for an entry with neither a name nor template bytes, which therefore
    // fails the call.
    int32_t r = FP_TA_ERR_TEMPLATE_WRITE;
    if (has_template) {
      r = fp.file_name == nullptr ? db_write_template_file(&fp, key, &fp.ftemplate)
                                  : WriteBoundObject(fp.file_name, key, &fp, &fp.ftemplate);
    }
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_db %s, template object of fid 0x%x not written",
                "fp_db_bind_templates", trim_id_32(fp.fingerprint_id));
      // Entries done before the failure keep their name and binding, so another call passes over
      // them and resumes here.
      return FP_TA_ERR_TEMPLATE_WRITE;
    }
  }
  return 0;
}

// Takes an entry out of the database but leaves its template object in storage, unlike
// fp_db_delete_fingerprint.
int32_t fp_db_leave_out_fingerprint(fp_db_t* db, uint32_t key, uint32_t index) {
  fp_fingerprint_t* fp = nullptr;
  DB_TRY(GetUsed(db, key, index, "fp_db_leave_out_fingerprint", &fp));
  fp_ta_log(FP_LOG_ERR, "fp_db %s: fid 0x%x left out", "fp_db_leave_out_fingerprint",
            trim_id_32(fp->fingerprint_id));
  KeepName(db, fp);
  ReleaseEntry(db, fp, false);
  if (UsedCount(db->fingerprint_set) == 0) {
    db_update_database_id(db);
    // False here too, so emptying the set does not remove objects either.
    ReleaseSet(db, false);
  }
  return 0;
}

namespace {

// The storage walk hands its callback a single pointer, so the database and the group travel
// together in this.
struct Sweep {
  fp_db_t* db;
  uint32_t key;
};

// Accepts exactly the form db_generate_file_name produces, so databases and other objects with
// different names are passed over without being opened.
bool TemplateObjectName(const char* name) {
  if (strlen(name) != FP_DB_FILE_NAME_DIGITS) return false;
  for (uint32_t i = 0; i < FP_DB_FILE_NAME_DIGITS; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool NamedBy(const fp_db_t* db, const char* name) {
  // Kept names are checked even when there is no set, as after leaving out the last entry.
  for (uint32_t i = 0; i < db->kept_count; ++i) {
    if (strcmp(db->kept_names[i], name) == 0) return true;
  }
  const fp_fingerprint_set_t* set = db->fingerprint_set;
  if (set == nullptr) return false;
  for (const fp_fingerprint_t& fp : set->fingerprints) {
    if (fp.state == FP_DB_ENTRY_USED && fp.file_name != nullptr && strcmp(fp.file_name, name) == 0) {
      return true;
    }
  }
  return false;
}

// Called for each stored object. An object goes only if its name has the template form, nothing in
// the database refers to it, and its binding carries this group's number. It returns 0 on every
// path, so one unreadable or unremovable object is not reported as a failure of the sweep.
int32_t SweepObject(const char* name, void* arg) {
  const Sweep* sweep = static_cast<const Sweep*>(arg);
  if (!TemplateObjectName(name) || NamedBy(sweep->db, name)) return 0;
  uint8_t* object = nullptr;
  uint32_t size = 0;
  if (fp_tee_fs_read_object(name, &object, &size) != 0) return 0;
  // Only an object whose binding says it is this group's: another group's,
  // or one from before bindings, is never taken for this group's.
  const bool ours = HasBinding(object, size) && GetBe32(object + size - FP_DB_BINDING_SIZE) == sweep->key;
  // The read brought a whole template into memory just to look at its end, so the buffer is wiped
  // before it is freed.
  WipeFree(object, size);
  if (!ours) return 0;
  const int32_t r = fp_tee_fs_remove(name);
  fp_ta_log(r == 0 ? FP_LOG_INFO : FP_LOG_ERR,
            "fp_db %s: %s belongs to no fingerprint of group %d, removed: %d",
            "fp_db_remove_unnamed_templates", name, static_cast<int>(sweep->key), r);
  return 0;
}

}  // namespace

// Clears away template objects that no entry accounts for. `db` must be the loaded database of
// group `key`: with an empty one, every bound object of that group not among the kept names would
// count as unnamed and be removed.
int32_t fp_db_remove_unnamed_templates(fp_db_t* db, uint32_t key) {
  if (db == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // Entries named through a work directory are not plain digits: nothing to
  // tell apart then.
  if (g_work_path != nullptr) return 0;
  Sweep sweep = {db, key};
  return fp_tee_fs_for_each(SweepObject, &sweep);
}
