// The security hooks behind the IFAA queries (fp_ifaa_api) and the match
// notification: the last identified fingerprint id, the authenticator
// version and the enrolled ids of the active group.
#pragma once

#include <stdint.h>

#define IFAA_ERR_SUCCESS 0u
#define IFAA_ERR_BAD_PARAM 0x7A000003u
#define IFAA_ERR_BUF_TOO_SHORT 0x7A000005u
#define IFAA_ERR_GET_ID_LIST 0x7A000014u

#define FP_AUTHENTICATOR_VERSION 0x4C21u

int32_t fp_sec_init(void);
// Records the matched id and tells the Soter service; always 0.
int32_t fp_sec_set_pass_id(uint32_t group_id, uint32_t fid32, uint64_t timestamp);
// The last identified id (0 before any match); kept for the TA's lifetime.
uint32_t fp_sec_get_pass_id(void);
// Writes {0x8000001C, 0x4C21} into the two words of `record`; 0.
int32_t fp_sec_get_authenticator_ver(uint32_t* record);
// The fid32 of the active group's enrolled fingers in index order into
// ids[0..count-1] (slots beyond the count are not written); 0 or the
// database's error.
int32_t fp_sec_get_enroll_fids(uint32_t* count, uint32_t* ids);
