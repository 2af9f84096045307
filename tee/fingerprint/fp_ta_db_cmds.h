// Pieces of the database commands that other commands share.
#pragma once

#include <stdint.h>

// Data bytes one collected block carries: the 4,080-byte payload less the
// block's 16-byte header.
#define FP_MAX_LOAD_CHUNK 4064u
#define FP_MAX_STORE_CHUNK 4076u  // template bytes of one write response
// The largest wrapped template that travels both ways: a read request holds
// at most 4068 bytes behind its 12-byte header.
#define FP_MAX_WRAPPED_TEMPLATE 4068u
#define FP_REE_FS_OPERATION_SIZE 660u
#define FP_TEMPLATE_IDS_MAX 60

// The STORE_DB response.
typedef struct {
  uint32_t rsp_id;
  uint32_t status;  // 0
  uint32_t size;    // packed bytes written
} fp_rsp_byte_array_t;

static_assert(sizeof(fp_rsp_byte_array_t) == 12, "fp_rsp_byte_array_t size");

// A completed block of a type other than 1 waits here for the command that
// injects it: hands it over (the caller frees it with fp_tee_free) with its
// size and type; 0, or -509 when none waits.
int32_t fp_ta_take_collected_block(uint8_t** block, uint32_t* size, uint32_t* type);
// Releases a collection in progress and a completed block nobody took.
void fp_ta_release_blocks(void);
