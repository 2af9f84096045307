// The sensor's framing spelt out by hand over the kit's SPI call, as the
// register driver sends it: header (two bytes above 0xFF, a dummy byte after
// 0x14 and 0xF4), then data most significant byte first; reads clock zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tee/tee_api.h"

namespace fpsensor_test {

inline std::vector<uint8_t> Header(uint32_t reg) {
  std::vector<uint8_t> h;
  if (reg > 0xFF) h.push_back(static_cast<uint8_t>(reg >> 8));
  h.push_back(static_cast<uint8_t>(reg));
  if (reg == 0x14 || reg == 0xF4) h.push_back(0x00);
  return h;
}

// The whole transfer; returns what came back.
inline std::vector<uint8_t> Send(std::vector<uint8_t> bytes, int32_t* result = nullptr) {
  int32_t r = tee_spi_transfer(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (result != nullptr) *result = r;
  return bytes;
}

inline std::vector<uint8_t> WriteBytes(uint32_t reg, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> t = Header(reg);
  size_t h = t.size();
  t.insert(t.end(), data.begin(), data.end());
  std::vector<uint8_t> back = Send(t);
  return std::vector<uint8_t>(back.begin() + h, back.end());
}

inline std::vector<uint8_t> ValueBytes(uint64_t value, int size) {
  std::vector<uint8_t> d(size);
  for (int i = 0; i < size; ++i) d[size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  return d;
}

inline void Write(uint32_t reg, uint64_t value, int size) { WriteBytes(reg, ValueBytes(value, size)); }

// The register's bytes in transmission order.
inline std::vector<uint8_t> ReadBytes(uint32_t reg, int size) {
  return WriteBytes(reg, std::vector<uint8_t>(size, 0));
}

inline uint64_t Read(uint32_t reg, int size) {
  uint64_t v = 0;
  for (uint8_t b : ReadBytes(reg, size)) v = (v << 8) | b;
  return v;
}

inline void Command(uint8_t cmd) { Send({cmd}); }

// Image read: 0x2C, a dummy byte, then `size` bytes of frame.
inline std::vector<uint8_t> ReadImage(size_t size) {
  std::vector<uint8_t> t(size + 2, 0);
  t[0] = 0x2C;
  std::vector<uint8_t> back = Send(t);
  return std::vector<uint8_t>(back.begin() + 2, back.end());
}

}  // namespace fpsensor_test
