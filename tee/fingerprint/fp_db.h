// The in-memory template database: one fingerprint set (the active user
// group's) of up to five fingerprints, its packed byte format, and the
// template objects that hold each fingerprint's matcher template.
//
// Packed format 17 (written; every integer big-endian):
//   magic 0xABAD1DEA, version 0x11, matcher version, database id (8),
//   set present (0/1), magic 0xBEEFF00D, total template size,
//   [set: key, magic 0xBADC0FFE, set id (32), state id (32),
//    5 x (state; used: fingerprint id (32), secure user id (8),
//         template size, name size, name with its terminator)],
//   end magic 0xB105F00D.
// Formats 2, 3, 4 and 16 are read too (templates inline, fewer fields).
//
// Memory that held templates, names, ids or sets is overwritten with 0xCC
// bytes before it is released.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_ta_context.h"

#define FP_DB_MAX_FINGERPRINTS 5u
#define FP_DB_ID_SIZE 32u
#define FP_DB_VERSION 0x11u
#define FP_DB_MAGIC_START 0xABAD1DEAu
#define FP_DB_MAGIC_HEADER 0xBEEFF00Du
#define FP_DB_MAGIC_SET 0xBADC0FFEu
#define FP_DB_MAGIC_END 0xB105F00Du
#define FP_DB_FILE_NAME_DIGITS 8u
#define FP_DB_WIPE_BYTE 0xCC

#define FP_DB_ENTRY_FREE 0u
#define FP_DB_ENTRY_USED 1u

// A packed matcher template and its size.
typedef struct {
  uint8_t* template_data;
  uint32_t template_size;
} fp_template_t;

typedef struct {
  uint32_t state;  // FP_DB_ENTRY_FREE or FP_DB_ENTRY_USED
  uint8_t fingerprint_id[FP_DB_ID_SIZE];
  fp_u64_t secure_user_id;
  fp_template_t ftemplate;  // owned by the entry
  char* file_name;          // the template object's name, owned; NULL: none
  uint32_t file_name_size;  // including the terminator
  // In memory only: 1 when the template object carries the binding below,
  // the MAC over the entry's group, fingerprint id, secure user id and
  // template bytes (0: an object from before bindings, bound at the next
  // store).
  uint32_t bound;
  uint8_t binding[32];
} fp_fingerprint_t;

typedef struct {
  uint32_t fingerprint_set_key;  // the user group id
  uint8_t fingerprint_set_id[FP_DB_ID_SIZE];
  uint8_t fingerprint_state_id[FP_DB_ID_SIZE];
  fp_fingerprint_t fingerprints[FP_DB_MAX_FINGERPRINTS];
} fp_fingerprint_set_t;

struct fp_db_t {
  fp_u64_t database_id;  // also the tokens' authenticator id
  fp_fingerprint_set_t* fingerprint_set;  // NULL: no set
  uint32_t dbFileTotalSize;  // sum of the used entries' template sizes
  // In memory only: set by the file layer to tell the database a load made
  // from any other (0 for a database made here).
  uint32_t load_tag;
  // In memory only: the object names of entries this database left out
  // (binding or template refused); their objects stay while it lives.
  uint32_t kept_count;
  char kept_names[FP_DB_MAX_FINGERPRINTS][FP_DB_FILE_NAME_DIGITS + 1];
};
typedef struct fp_db_t fp_db_t;

// Creation, packing and release. fp_db_create with NULL data and size 0
// makes an empty database with a new id; otherwise it unpacks. 0 or -601 (a
// database of another matcher version with fingerprints) hand the database
// out; any other result hands out nothing and changes no stored object.
// An entry whose template object name is not the one its fingerprint id
// gives, or repeats an earlier entry's, is left out (its object untouched).
int32_t fp_db_create(fp_db_t** db, const uint8_t* data, uint32_t size);
int32_t fp_db_get_data_size(fp_db_t* db, uint32_t* size);
int32_t fp_db_get_data(fp_db_t* db, uint8_t* buffer, uint32_t size);
int32_t fp_db_destroy(fp_db_t** db);
void db_destroy(fp_db_t* db);
int32_t db_pack(fp_db_t* db, uint8_t* buffer, uint32_t size, uint32_t* write_counter);
int32_t db_update_database_id(fp_db_t* db);
int32_t fp_db_get_database_id(fp_db_t* db, uint64_t* id);
int32_t fp_db_get_data_total_size(fp_db_t* db, uint32_t* size);
// Releases the template work directory; none is configured, so this
// releases nothing.
int32_t fp_db_release_work_path(void);

// Set and entry access: the key must be the set's, indices 0 to 4.
int32_t fp_db_get_set(fp_db_t* db, uint32_t key, fp_fingerprint_set_t** set);
int32_t fp_db_get_fingerprint(fp_db_t* db, uint32_t key, uint32_t index, fp_fingerprint_t** fp);
int32_t fp_db_get_fingerprint_id(fp_db_t* db, uint32_t key, uint32_t index, uint8_t* id);
int32_t fp_db_get_secure_user_id(fp_db_t* db, uint32_t key, uint32_t index, uint64_t* sid);
int32_t fp_db_set_secure_user_id(fp_db_t* db, uint32_t key, uint32_t index, uint64_t sid);
int32_t fp_db_get_fingerprint_set_id(fp_db_t* db, uint32_t key, uint8_t* id);
int32_t fp_db_get_fingerprint_state_id(fp_db_t* db, uint32_t key, uint8_t* id);
int32_t fp_db_get_fingerprint_count(fp_db_t* db, uint32_t key, uint32_t* count);
int32_t fp_db_get_indices(fp_db_t* db, uint32_t key, uint32_t* indices, uint32_t max,
                          uint32_t* count);
int32_t fp_db_get_template(fp_db_t* db, uint32_t key, uint32_t index, fp_template_t** tpl);
int32_t fp_db_get_templates(fp_db_t* db, uint32_t key, const uint32_t* indices, uint32_t count,
                            fp_template_t** tpls);
int32_t fp_db_get_index_of_id32(fp_db_t* db, uint32_t fid32, uint32_t* index);
int32_t fp_db_set_template_first(fp_db_t* db, uint32_t key, uint32_t index);

// Changes. A successful add or update takes the template buffer over; on a
// failure the caller keeps it.
int32_t fp_db_add_fingerprint(fp_db_t* db, uint32_t key, uint64_t secure_user_id,
                              fp_template_t* tpl, uint32_t* index);
int32_t fp_db_delete_fingerprint(fp_db_t* db, uint32_t key, uint32_t index);
int32_t fp_db_remove_set(fp_db_t* db, uint32_t key);
int32_t fp_db_update_finger_template(fp_db_t* db, uint32_t key, uint32_t index,
                                     fp_template_t* tpl);

// The 32-bit id the normal world sees: the id's first 4 bytes, big-endian.
uint32_t trim_id_32(const uint8_t* id);
// The 8 lower-case hex digits of the id's first 4 bytes and a terminator.
void db_generate_file_name(const uint8_t* id, char* name);
// The object name of a template file (allocated, with its buffer size).
int32_t db_generate_full_path(const char* file_name, char** path, uint32_t* path_size);
// Reads the template object into the pair: 0; -509 for a missing or empty
// object; -504 without memory; -515 when the object cannot be read.
int32_t db_get_template_from_file(fp_template_t* tpl, const char* name);
// Writes the template with its binding to the entry's object (named from
// its id; the entry's secure user id must be set) and gives the entry that
// name: 0, -504, -506, -514, or -515 when the storage key is not there.
int32_t db_write_template_file(fp_fingerprint_t* fp, uint32_t key, const fp_template_t* tpl);

// Template objects end with a 44-byte binding: the group (big-endian), the
// MAC and an 8-byte mark. The MAC is HMAC-SHA256 under a key derived from
// the TEE's storage key, so an object copied to another entry, or edited,
// no longer verifies.
#define FP_DB_BINDING_SIZE 44u
// An entry's template against its binding: 0 (it verifies, or the entry is
// unbound), -507 when it does not, or the failure that kept the check from
// running (-504, -515).
int32_t fp_db_check_binding(fp_db_t* db, uint32_t key, uint32_t index);
// Writes the binding of every used entry that has none (entries from older
// stores), and the objects of entries read with their templates inline:
// 0, or -514 when an object cannot be written.
int32_t fp_db_bind_templates(fp_db_t* db);
// Leaves an entry out of the database as a damaged one: the entry goes, its
// object stays while the database lives (as the entries a load left out);
// with no entry left the set goes and the database id is renewed.
int32_t fp_db_leave_out_fingerprint(fp_db_t* db, uint32_t key, uint32_t index);
// Removes the template objects of group `key` that no entry of the database
// names (an interrupted enrolment's): only objects named by 8 hexadecimal
// digits whose binding names this group; never one the database names or
// left out, nor one of another group or without a binding. 0, or the
// storage's failure to list its objects.
int32_t fp_db_remove_unnamed_templates(fp_db_t* db, uint32_t key);

// Overwrites `size` bytes with 0xCC and frees them (NULL: nothing).
void db_wipe_free(void* p, uint32_t size);

// Byte order helpers: big-endian, bounds-checked (-507), counting without a
// buffer.
int32_t pack_uint32(uint8_t* buffer, uint32_t size, uint32_t* counter, uint32_t value);
int32_t pack_uint64(uint8_t* buffer, uint32_t size, uint32_t* counter, uint64_t value);
int32_t unpack_uint32(const uint8_t* data, uint32_t size, uint32_t* pos, uint32_t* value);
int32_t unpack_uint64(const uint8_t* data, uint32_t size, uint32_t* pos, uint64_t* value);
int32_t unpack_bytes(const uint8_t* data, uint32_t size, uint32_t* pos, uint8_t* out,
                     uint32_t length);
int32_t unpack_verify_uint32(const uint8_t* data, uint32_t size, uint32_t* pos,
                             uint32_t expected);
