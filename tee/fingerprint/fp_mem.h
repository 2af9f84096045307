// Heap wrappers through which every module of the service and of the image
// toolkit allocates.
#pragma once

#include <stdint.h>

#define FP_MEM_POOL_MIN_SIZE 0x500000u

int32_t fwk_malloc_init(uint32_t size);
void* fwk_malloc(uint32_t size);
void* fp_tee_malloc(uint32_t size);
// Zero-filled count x size bytes; NULL when the product does not fit 32 bits.
void* fp_tee_calloc(uint32_t count, uint32_t size);
void fp_tee_free(void* p);
void* fp_img_malloc(uint32_t size);
void fp_img_free(void* p);
