// The HDR engine library as a camera HAL reaches it: loaded with dlopen
// (RTLD_NOW | RTLD_LOCAL), its C functions and a few exported data found with
// dlsym. The engine object is only looked at through its class layout
// (fields, no calls), so nothing of the library is linked into the tests.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "platform/camhal/tsl_records.h"
#include "platform/android/host.h"
#include "tests/cfa/temp_dir.h"

namespace hdrapi_test {

struct HdrLibrary {
  void* handle = nullptr;
  int (*init)(const TSLInitConfig*) = nullptr;
  int (*addFrame)(int, const TSLImage*) = nullptr;
  int (*render)(TSLImage*) = nullptr;
  int (*uninit)() = nullptr;
  TSLVersionInfo* (*getVersion)() = nullptr;
  int (*advancedFeature)() = nullptr;
  CMultiExposureHDRProcessFlowOpt** engine = nullptr;
  bool* globalLog = nullptr;
  int* poolRefs = nullptr;
  bool (*des)(char*, char*, long, int, const char*, bool) = nullptr;
  const char** desKey = nullptr;
  void (*setAllocator)(void* (*)(unsigned long), void (*)(void*)) = nullptr;

  template <typename T>
  void Find(T& out, const char* name) {
    out = reinterpret_cast<T>(dlsym(handle, name));
    if (out == nullptr) ADD_FAILURE() << "missing symbol " << name;
  }

  HdrLibrary() {
    handle = dlopen(EXPOFUSE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    Find(init, "tslHdrInit");
    Find(addFrame, "tslHdrAddFrame");
    Find(uninit, "tslHdrUninit");
    Find(getVersion, "tslHdrGetVersion");
    Find(advancedFeature, "tslHdrAdvancedFeature");
    // Present once the render is built into the library.
    render = reinterpret_cast<int (*)(TSLImage*)>(dlsym(handle, "tslHdrRender"));
    Find(engine, "gTSLAlgoPool");
    Find(globalLog, "bGlobalLog");
    Find(poolRefs, "_ZN7MemPool8refCountE");
    Find(des, "_Z9Using_DESPcS_liPKcb");
    Find(desKey, "DES_PARA_KEY");
    Find(setAllocator, "_ZN7MemPool12SetAllocatorEPFPvmEPFvS0_E");
  }
  bool ok() const { return handle != nullptr && init && addFrame && uninit && getVersion && engine; }
  CMultiExposureHDRProcessFlowOpt* Engine() const { return *engine; }

  // Back to no engine and no pool, whatever the test left.
  void Reset() {
    if (uninit == nullptr) return;
    uninit();
    while (*poolRefs > 0) uninit();
    *globalLog = false;
  }
};

// One library for the whole program, as a HAL keeps it.
inline HdrLibrary& Lib() {
  static HdrLibrary* lib = new HdrLibrary;
  return *lib;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The enciphered container of `text`: marker, 32 header bytes, the text's
// whole 8-byte blocks enciphered with the library's own cipher and key, its
// last (length mod 8) bytes as they are.
inline std::string Encipher(const std::string& text) {
  HdrLibrary& lib = Lib();
  std::string body = text;
  const size_t whole = body.size() - body.size() % 8;
  if (whole >= 8) {
    lib.des(&body[0], &body[0], static_cast<long>(whole), static_cast<int>(std::strlen(*lib.desKey)),
            *lib.desKey, false);
  }
  std::string file("\x01\x02\x03\x04", 4);
  file.resize(36, '\0');
  return file + body;
}

inline std::string SamplePath(const char* name) { return std::string(HDR_ETC_DIR) + "/" + name; }

// A YUV 4:2:0 frame in caller-owned planes with row pitches above the width;
// the padding bytes hold a value no row byte has.
struct CallerFrame {
  int width, height, pitchY, pitchUV;
  std::vector<unsigned char> y, uv;
  TSLImage image{};
  // A seeded pattern.
  CallerFrame(int w, int h, int seed, int padY = 16, int padUV = 24) : CallerFrame(Blank{}, w, h, padY, padUV) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[Row(r, pitchY) + x] = static_cast<unsigned char>((x * 3 + r * 5 + seed) % 200);
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x < w; ++x) uv[Row(r, pitchUV) + x] = static_cast<unsigned char>((x * 7 + r + seed) % 200);
  }
  // The rows of a packed frame (Y rows, then chroma rows, `w` bytes each).
  CallerFrame(int w, int h, const std::vector<unsigned char>& packed, int padY = 16, int padUV = 24)
      : CallerFrame(Blank{}, w, h, padY, padUV) {
    for (int r = 0; r < h; ++r) std::memcpy(&y[Row(r, pitchY)], &packed[Row(r, w)], w);
    for (int r = 0; r < h / 2; ++r) std::memcpy(&uv[Row(r, pitchUV)], &packed[Row(h + r, w)], w);
  }
  // The rows as an engine slot stores them.
  std::vector<unsigned char> Packed() const {
    std::vector<unsigned char> out;
    for (int r = 0; r < height; ++r) out.insert(out.end(), &y[Row(r, pitchY)], &y[Row(r, pitchY)] + width);
    for (int r = 0; r < height / 2; ++r) out.insert(out.end(), &uv[Row(r, pitchUV)], &uv[Row(r, pitchUV)] + width);
    return out;
  }

 private:
  static size_t Row(int r, int pitch) { return static_cast<size_t>(r) * pitch; }
  struct Blank {};
  CallerFrame(Blank, int w, int h, int padY, int padUV)
      : width(w), height(h), pitchY(w + padY), pitchUV(w + padUV),
        y(Row(h, pitchY), 0xEE), uv(Row(h / 2, pitchUV), 0xEE) {
    image.nFormat = 1;
    image.nWidth = w;
    image.nHeight = h;
    image.pPlanePtr[0] = y.data();
    image.pPlanePtr[1] = uv.data();
    image.nRowPitch[0] = pitchY;
    image.nRowPitch[1] = pitchUV;
  }
};

inline std::vector<unsigned char> SlotBytes(const CYUV420Image& slot) {
  if (slot.m_pBuffer == nullptr) return {};
  return std::vector<unsigned char>(slot.m_pBuffer,
                                    slot.m_pBuffer + static_cast<size_t>(slot.m_nWidth) * slot.m_nHeight * 3 / 2);
}

// Each test starts and ends with no engine and no pool; Init runs with the
// API's log on and keeps the call's Android lines and standard output.
class HdrApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Lib().ok());
    ASSERT_TRUE(dir_.ok());
    Lib().Reset();
    sample_ = ReadText(SamplePath("tsl_hdr_back_64.cfg"));
    ASSERT_FALSE(sample_.empty());
  }
  void TearDown() override {
    Lib().Reset();
    android_host::StopCapture();
  }

  // Init with the given file contents, the API's log switched on; the
  // Android lines and standard output of the call are kept.
  int InitWith(const std::string& bytes, const std::string& name = "engine.cfg", int type = 0) {
    path_ = dir_.File(name);
    EXPECT_TRUE(WriteBytes(path_, bytes));
    return InitPath(path_, type);
  }
  int InitPath(const std::string& path, int type = 0) { return InitConfig(path.c_str(), type); }
  int InitConfig(const char* path, int type = 0) {
    TSLInitConfig config{};
    config.pConfigPath = path;
    config.nConfigType = type;
    *Lib().globalLog = true;
    android_host::StartCapture();
    testing::internal::CaptureStdout();
    const int rc = Lib().init(&config);
    stdout_ = testing::internal::GetCapturedStdout();
    log_.clear();
    for (const auto& line : android_host::TakeCapture()) {
      EXPECT_EQ(line.tag, "Tessaline");
      EXPECT_EQ(line.priority, 4);  // info
      log_.push_back(line.text);
    }
    android_host::StopCapture();
    *Lib().globalLog = false;
    return rc;
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l == text) return true;
    return false;
  }
  // What GetVersion prints about the loaded file.
  std::string PrintedVersion() {
    testing::internal::CaptureStdout();
    Lib().getVersion();
    return testing::internal::GetCapturedStdout();
  }
  // A sample text with one key's line replaced.
  std::string SampleWith(const std::string& line, const std::string& replacement) const {
    std::string text = sample_;
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.replace(at, line.size(), replacement);
    return text;
  }

  TempDir dir_;
  std::string sample_, path_, stdout_;
  std::vector<std::string> log_;
};

}  // namespace hdrapi_test
