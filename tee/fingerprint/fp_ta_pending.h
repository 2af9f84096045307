// Calls of the built commands into modules that are not built yet. Each
// resolves to a placeholder in fp_ta_pending.cpp that does no work, and
// leaves this header for its module's own when that module is built.
#pragma once

#include <stdint.h>

// Matcher adapter.
void fp_delete_candidate_templates(void);
// Fills nothing (the matcher keeps no template ids) and returns 0.
int32_t algoGetTemplateId(uint32_t* ids, int32_t count);
// Takes a collected block; the callee owns it and frees it (it keeps
// nothing).
void fp_algo_set_block(uint8_t* block, uint32_t length);

// Template update, match FIFO and fixed-texture queue.
int32_t fp_clear_match_fifo(void);
int32_t fp_clear_check_queue(void);
