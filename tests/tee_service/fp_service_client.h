// A normal-world client of the fingerprint TA for the service commands: the
// database client's session and message helpers, and a check that a command
// wrote nothing but its response id and length.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tests/tee/fp_db_cmds_support.h"

namespace fp_service_test {

using fp_cmd_test::Bytes;
using fp_cmd_test::Reply;

// Commands that need the service initialised, with a request that is
// otherwise well formed.
inline std::vector<std::vector<uint32_t>> CommandsNeedingInit() {
  return {
      {TCI_FP_CMD_GET_TEE_INFO},          {TCI_FP_CMD_GET_IMGAGE_DIMENTION},
      {TCI_FP_CMD_READ_REG, 0x1C},        {TCI_FP_CMD_CHECKBOARD_TEST},
      {TCI_FP_CMD_DEBUG_FINGER_DETECT, 3, 0x00010203}, {TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE},
      {TCI_FP_CMD_DEEP_SLEEP},            {TCI_FP_CMD_WAKEUP},
      {TCI_FP_CMD_GET_REL_COORDS, 1},     {TCI_FP_CMD_GET_IMAGE_QUALITY},
      {TCI_FP_CMD_PRE_ENROLL},            {TCI_FP_CMD_AUTHORIZE_ENROL, 69},
      {TCI_FP_CMD_WAIT_FOR_FINGER, 1},    {TCI_FP_CMD_CHECK_FINGER_PRESENT},
      {TCI_FP_CMD_END_AUTHENTICATE},
      {TCI_FP_CMD_BEGIN_AUTHENTICATE, 0, 1, 0}, {TCI_FP_CMD_AUTHENTICATE},
      {TCI_FP_CMD_UPDATE_TEMPLATE},
  };
}

// Property tags that reach the sensor or the matcher: recovery, a sensor
// property on either side of the service's own tags, matcher properties.
inline std::vector<uint32_t> PropertiesNeedingInit() {
  return {16, 17, 12, 0x7FFF, 0x8000, 0x8005};
}

inline std::string Text(const Reply& r, size_t from, size_t size) {
  const char* p = reinterpret_cast<const char*>(r.payload.data() + from);
  return std::string(p, strnlen(p, size));
}

}  // namespace fp_service_test
