// The database file layer: the packed template database of a user group
// kept in the object "user_data_<group>" (the context's db_path).
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_ta_context.h"

// Names the group's database object in db_path and sets the matcher's group
// word: 0, or -505 when the name cannot be formed.
int32_t fp_ta_db_path_generate(fp_db_context_t* ctx, uint32_t group_id);
// Replaces the context's database by the one stored at db_path: a missing or
// empty object gives an empty database and 0; otherwise fp_db_create's
// result (0 or -601 with the database loaded). Any storage failure returns
// its code (-507 for a short read) and leaves no database.
int32_t fp_ta_load_db_from_file(fp_db_context_t* ctx, uint32_t group_id);
// Writes the database to db_path and reports its packed size: 0; -501 with
// no database, or one that no load of db_path made (nothing written); -514
// when a template object (of an entry read from an older format, or one
// still without its binding) cannot be written; -504 without memory; -507
// when packing fails; the storage's code (negative, e.g. TEE_ERROR_STORAGE_
// NO_SPACE) when the write fails. The old object stays whole on every
// failure. Loads and stores then remove the group's template objects the
// database does not name.
int32_t fp_ta_store_db_to_file(fp_db_context_t* ctx, uint32_t* size);
// The packed size of the database: 0, or -501.
int32_t fp_ta_get_db_file_size(fp_db_context_t* ctx, uint32_t* size);
// Replaces the context's database by an empty one (which no load made).
int32_t fp_ta_load_empty_db(fp_db_context_t* ctx);
// Removes the object db_path.
int32_t fp_ta_delete_db_all(fp_db_context_t* ctx);
