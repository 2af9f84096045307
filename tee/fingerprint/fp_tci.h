// The command message of the fingerprint channel, the command ids, and the
// result codes that all command handlers share.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One message as it crosses the channel: an 8-byte header and the payload.
// On the way in the header holds the payload length and the client's
// sequence number; on the way back the handler's result and response length.
#define FP_TCI_MESSAGE_SIZE 4088u
#define FP_TCI_PAYLOAD_SIZE 4080u
#define FP_TCI_BUFFER_SIZE 4088u  // the TA's command buffer and payload area

typedef struct {
  uint32_t cmdLen;  // in: payload bytes; out: the handler's result (signed)
  uint32_t sn;      // in: sequence number; out: response length
  uint8_t payload[FP_TCI_PAYLOAD_SIZE];
} fp_tci_message_t;

static_assert(sizeof(fp_tci_message_t) == 4088, "message size on the channel");
static_assert(offsetof(fp_tci_message_t, sn) == 4, "sn offset");
static_assert(offsetof(fp_tci_message_t, payload) == 8, "payload offset");

// The channel's entry commands.
#define FP_TA_CMD_FINGERPRINT 3u
#define FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID 0x7FFF0001u
#define FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION 0x7FFF0002u
#define FP_TA_CMD_IFAA_GET_FP_ID_LIST 0x7FFF0003u

enum {
  TCI_FP_CMD_INIT = 0,
  TCI_FP_CMD_DEINIT = 1,
  TCI_FP_CMD_SET_ACTIVE_GROUP = 2,
  TCI_FP_CMD_PRE_ENROLL = 3,
  TCI_FP_CMD_REMOVE = 4,
  TCI_FP_CMD_STORE_DB = 5,
  TCI_FP_CMD_WAIT_FOR_FINGER = 6,
  TCI_FP_CMD_CHECK_FINGER_PRESENT = 7,
  TCI_FP_CMD_CAPTURE_IMAGE = 8,
  TCI_FP_CMD_START_ENROLL = 9,
  TCI_FP_CMD_ENROLL_IMG = 10,
  TCI_FP_CMD_BEGIN_AUTHENTICATE = 11,
  TCI_FP_CMD_AUTHENTICATE = 12,
  TCI_FP_CMD_END_AUTHENTICATE = 13,
  TCI_FP_CMD_GET_ENROLLED_FIDS = 14,
  TCI_FP_CMD_GET_REL_COORDS = 15,
  TCI_FP_CMD_GET_IMAGE_QUALITY = 16,
  TCI_FP_CMD_GET_TEMPLATE_IDS = 17,
  TCI_FP_CMD_SET_PROPERTY = 18,
  TCI_FP_CMD_RESERVED_19 = 19,
  TCI_FP_CMD_RESERVED_20 = 20,
  TCI_FP_CMD_GET_IMGAGE_DIMENTION = 21,
  TCI_FP_CMD_CHECKBOARD_TEST = 22,
  TCI_FP_CMD_GET_VERSION = 23,
  TCI_FP_CMD_AUTHORIZE_ENROL = 24,
  TCI_FP_CMD_GET_TEMPLATE_DB_ID = 25,
  TCI_FP_CMD_WAKEUP = 26,
  TCI_FP_CMD_GET_LAST_IDENTIFY_ID = 27,
  TCI_FP_CMD_GET_AUTHENTICATOR_VERSION = 28,
  TCI_FP_CMD_READ_REG = 29,
  TCI_FP_CMD_GET_TEE_INFO = 30,
  TCI_FP_CMD_INJECT = 31,
  TCI_FP_CMD_END_ENROLL = 32,
  TCI_FP_CMD_GET_TEMPLATE_SIZE = 33,
  TCI_FP_CMD_LOAD_DB = 34,
  TCI_FP_CMD_SET_AUTH_TOKEN_KEY = 35,
  TCI_FP_CMD_STORE_SPLIT_BMP = 36,
  TCI_FP_CMD_UPDATE_TEMPLATE = 37,
  TCI_FP_CMD_GET_TEMPLATE_COUNT = 38,
  TCI_FP_CMD_TA_CONFIG = 39,
  TCI_FP_CMD_RETRIVE_IMAGE = 40,
  TCI_FP_CMD_DEBUG_FINGER_DETECT = 41,
  TCI_FP_CMD_DEEP_SLEEP = 42,
  TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE = 43,
  TCI_FP_CMD_SEND_BLOCK_TO_TA = 44,
  TCI_FP_CMD_GET_REE_FS_OPERATION = 45,
  TCI_FP_CMD_REE_FS_FINGER_WRITE = 46,
  TCI_FP_CMD_REE_FS_FINGER_READ = 47,
  TCI_FP_GET_IC_PARA = 48,
  TCI_FP_CMD_SPLIT_HUGE_BUFFER_2_TA = 49,
  TCI_FP_CMD_INDICATE_HUGE_BUFFER_2_CA = 50,
  TCI_FP_CMD_COUNT = 51
};

// Response ids are the command id with the top bit set.
#define FP_TCI_RSP_ID(cmd) (0x80000000u | (uint32_t)(cmd))

// Result codes of the handlers.
#define FP_TA_ERR_INVALID_INPUT (-501)
#define FP_TA_ERR_CHALLENGE_EXPIRED (-502)
#define FP_TA_ERR_TOO_LARGE (-503)
#define FP_TA_ERR_NO_MEMORY (-504)
#define FP_TA_ERR_OUT_OF_SEQUENCE (-505)
#define FP_TA_ERR_LENGTH (-506)
#define FP_TA_ERR_BAD_DATABASE (-507)
#define FP_TA_ERR_NOT_FOUND (-509)
#define FP_TA_ERR_SENSOR (-510)
#define FP_TA_ERR_BAD_COMMAND (-512)
#define FP_TA_ERR_CAC (-513)
#define FP_TA_ERR_TEMPLATE_WRITE (-514)
#define FP_TA_ERR_TEMPLATE_SIZE (-515)
#define FP_TA_ERR_TEMPLATE_REPLACE (-516)
#define FP_TA_ERR_UNSUPPORTED (-601)
#define FP_TA_ERR_ALGO_ENROL_START (-604)
#define FP_TA_ERR_ALGO_ENROL_STEP (-605)
#define FP_TA_ERR_ALGO_ENROL_END (-606)
#define FP_TA_ERR_ALGO_UPDATE (-609)
#define FP_TA_ERR_UNSUPPORTED_PROPERTY (-22)
#define FP_TA_ERR_NO_DB_ENTRY (-4)

// Authentication state of the service.
#define FP_TA_STATE_IDLE 0u
#define FP_TA_STATE_AUTHENTICATING 2u
#define FP_TA_STATE_IMAGE_READY 3u
