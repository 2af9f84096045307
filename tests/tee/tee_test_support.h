// Shared pieces of the TEE tests: a fresh kit over a temporary storage
// directory, and hex helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tee/tee_api.h"
#include "platform/tee/tee_host.h"

namespace tee_test {

inline std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/teekitXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* dir = mkdtemp(buf.data());
  return dir != nullptr ? std::string(dir) : std::string();
}

// Each test starts from a reset kit whose storage lives in its own directory.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    tee_host::Reset(dir_ + "/storage");
  }
  void TearDown() override {
    tee_host::Reset("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string StoragePath() const { return dir_ + "/storage"; }
  std::vector<std::string> StorageFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(StoragePath())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::string dir_;
};

// What a TA does to report a match: a session on the Soter service, command
// 0xFF04 with the 16-byte message as the input reference in slot 1, close.
inline TEE_Result ReportToSoter(const uint8_t* message) {
  TEE_TASessionHandle s = nullptr;
  TEE_Result r = TEE_OpenTASession(&tee_host::kSoterUuid, TEE_TIMEOUT_INFINITE, 0, nullptr, &s,
                                   nullptr);
  if (r != TEE_SUCCESS) return r;
  uint8_t copy[16];
  for (int i = 0; i < 16; ++i) copy[i] = message[i];
  TEE_Param p[4] = {};
  p[1].memref.buffer = copy;
  p[1].memref.size = sizeof copy;
  uint32_t origin = 0;
  r = TEE_InvokeTACommand(s, TEE_TIMEOUT_INFINITE, 0xFF04,
                          TEE_PARAM_TYPES(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_MEMREF_INPUT,
                                          TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE),
                          p, &origin);
  TEE_CloseTASession(s);
  return r;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

}  // namespace tee_test
