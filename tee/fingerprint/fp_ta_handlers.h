// The command handlers that the command table points at, and the IFAA
// queries of the entry point.
#pragma once

#include <stdint.h>

// Handlers: TA initialisation and exit.
int32_t fp_ta_init(const void* cmd, void* rsp, uint32_t* rsp_len);
// The handlers share this signature, so a single table type can hold them. The return value is the
// status; what goes back to the client is written to rsp, with its length in rsp_len.
int32_t fp_ta_exit(const void* cmd, void* rsp, uint32_t* rsp_len);

// Handlers: enrolment.
int32_t process_pre_enroll(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_wait_for_finger(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_check_finger_present(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_capture_img(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_start_enroll(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_enroll_img(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_authorize_enrol(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_end_enroll(const void* cmd, void* rsp, uint32_t* rsp_len);

// Handlers: authentication.
int32_t process_begin_authenticate(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_authenticate(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_end_authenticate(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_last_identify_id(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_update_template(const void* cmd, void* rsp, uint32_t* rsp_len);

// Handlers: template storage and database.
int32_t process_set_active_group(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_remove(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_store_db(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_enroll_fids(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_template_ids(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_template_database_id(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_template_size(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_load_db(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_template_count(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_send_block_to_ta(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_ree_fs_operation(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_ree_fs_finger_write(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_ree_fs_finger_read(const void* cmd, void* rsp, uint32_t* rsp_len);

// Handlers: properties, versions and diagnostics.
int32_t process_get_rel_coords(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_image_quality(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_set_property(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_cmd_reserved(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_image_dimention(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_check_board_test(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_version(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_wakeup(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_authenticator_ver(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_read_reg(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_get_tee_info(const void* cmd, void* rsp, uint32_t* rsp_len);
// Replaces the current capture with an image from a previously collected block or, when there is
// none, from the command itself, starting at byte 12. It also clears the capture-since-identify
// flag, so the injected image cannot be identified.
int32_t process_inject(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_set_auth_token_key(const void* cmd, void* rsp, uint32_t* rsp_len);
// Sends one frame in pieces over repeated calls. Response word 1 is the number of bytes still to
// come, word 2 the size of this piece, and the bytes start at offset 12; the client calls again
// until word 1 is 0. The position is kept between calls, so two transfers must not be interleaved.
int32_t process_store_split_bmp(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_config_ta_feature(const void* cmd, void* rsp, uint32_t* rsp_len);
// Returns the capture in a single response: word 1 is the size in bytes and the image starts at
// offset 8. A non-zero command word 1 asks for the enhanced image. An image that does not fit the
// message is refused, not cut.
int32_t process_retrive_image(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_debug_finger_detect(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_deep_sleep(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_dbg_finger_status_verficate(const void* cmd, void* rsp, uint32_t* rsp_len);
int32_t process_unsupport_cmd(const void* cmd, void* rsp, uint32_t* rsp_len);

// IFAA queries (commands 0x7FFF0001 to 0x7FFF0003); IFAA result codes.
uint32_t IFAA_GetFpLastIdentifiedId(uint8_t* buffer, uint32_t* size);
// Has no size argument: the caller must provide at least four bytes, as the entry point checks
// beforehand.
uint32_t IFAA_GetAuthenticatorVersion(uint8_t* buffer);
// The size goes in and out: the entry point passes the address of the client's own buffer size, so
// what is written there is what the client sees.
uint32_t IFAA_GetFPIdList(uint8_t* buffer, uint32_t* size);
