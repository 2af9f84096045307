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
#include "night/tsl_records.h"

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
  CallerFrame(int w, int h, int seed, int padY = 16, int padUV = 24)
      : width(w), height(h), pitchY(w + padY), pitchUV(w + padUV),
        y(static_cast<size_t>(pitchY) * h, 0xEE), uv(static_cast<size_t>(pitchUV) * (h / 2), 0xEE) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * pitchY + x] = static_cast<unsigned char>((x * 3 + r * 5 + seed) % 200);
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x < w; ++x) uv[static_cast<size_t>(r) * pitchUV + x] = static_cast<unsigned char>((x * 7 + r + seed) % 200);
    image.nFormat = 1;
    image.nWidth = w;
    image.nHeight = h;
    image.pPlanePtr[0] = y.data();
    image.pPlanePtr[1] = uv.data();
    image.nRowPitch[0] = pitchY;
    image.nRowPitch[1] = pitchUV;
  }
  // The rows as an engine slot stores them: Y rows, then chroma rows, each
  // `width` bytes.
  std::vector<unsigned char> Packed() const {
    std::vector<unsigned char> out;
    for (int r = 0; r < height; ++r) out.insert(out.end(), &y[static_cast<size_t>(r) * pitchY], &y[static_cast<size_t>(r) * pitchY] + width);
    for (int r = 0; r < height / 2; ++r)
      out.insert(out.end(), &uv[static_cast<size_t>(r) * pitchUV], &uv[static_cast<size_t>(r) * pitchUV] + width);
    return out;
  }
};

inline std::vector<unsigned char> SlotBytes(const CYUV420Image& slot) {
  if (slot.m_pBuffer == nullptr) return {};
  return std::vector<unsigned char>(slot.m_pBuffer,
                                    slot.m_pBuffer + static_cast<size_t>(slot.m_nWidth) * slot.m_nHeight * 3 / 2);
}

}  // namespace hdrapi_test
