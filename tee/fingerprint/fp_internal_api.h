// Persistent-object wrappers: every object of the service lives in the TA's
// private storage under its name (without the terminator). Writing replaces
// an object whole and atomically.
#pragma once

#include <stdint.h>

#define FP_FS_NOT_EXIST 509  // fp_tee_fs_exist: the object does not exist
#define FP_FS_NAME_MAX 63

// 0 when the object exists, FP_FS_NOT_EXIST when it does not, -501 for
// NULL, or the TEE code (negative) when the storage could not tell.
int32_t fp_tee_fs_exist(const char* name);
// 0 when removed or missing; -501 for NULL or a name of 64 characters or more;
// the TEE code as a negative value when the object could not be opened or
// deleted (it may still be there).
int32_t fp_tee_fs_remove(const char* name);
// 0, or the TEE code as a negative value; the old contents stay until the
// new contents are stored.
int32_t fp_tee_fs_write(const char* name, const void* data, uint32_t length);
// 0 with the data size (0 for a missing object); -501 for NULL; the TEE code
// (negative, size 0) when the object could not be opened for another reason.
int32_t fp_tee_fs_get_filesize(const char* name, uint32_t* size);
// The number of bytes read; -501 for NULL, -509 for a missing object, or the
// TEE code (negative) of an object that does not open or a failed read.
int32_t fp_tee_fs_read(const char* name, void* buffer, uint32_t length);
// The whole object in one open: 0 with a buffer from fp_tee_calloc holding
// its `size` bytes (no buffer for an empty object); -501 for NULL, -509 for a
// missing object, -504 without memory, or the TEE code (negative) of an open
// or read that failed.
int32_t fp_tee_fs_read_object(const char* name, uint8_t** data, uint32_t* size);
// Calls `visit` with the name of every object of the private storage whose
// id is 1 to 63 bytes without a zero byte, as zero-terminated text (objects
// made or removed meanwhile, the visited one included, do not change the
// list). 0; -504 without memory; the TEE code (negative) when the storage
// cannot be listed; or the first non-zero result of `visit`.
int32_t fp_tee_fs_for_each(int32_t (*visit)(const char* name, void* arg), void* arg);
