// The register writes of a 0x4E36 normal capture with the chip type's
// defaults (gain 6, shift 27, pixel control 7 in slot 0; the finger-detect
// slot 3 at gain 6, shift 25), written out by hand, then the capture command
// and the image read.
#pragma once

#include <vector>

#include "tests/fpsensor/spi_bus.h"

namespace fpsensor_test {

// Full capture setup of chip type 10.
inline void WriteSetup4E36() {
  Write(0x94, 0x1906, 2);
  Write(0xB0, 0x0107, 2);
  Write(0x84, 0x4000, 2);
  Write(0x88, 0x0000000C, 4);
  Write(0xA4, 0x00FF11, 3);
  WriteBytes(0xD4, {0xB6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F});
  Write(0xD0, 0x30310185628000FFull, 8);
  Write(0x54, 0x000432100001ull, 6);
}

// Slot-0 settings of chip type 10 with the given ADC values.
inline void WriteSlot0(int gain, int shift, int pixel, int samples_minus_one, bool sixteen = false) {
  Write(0xB0, pixel | 0x100, 2);
  Write(0x94, (shift << 8) | gain, 2);
  Write(0xA0, 0x000040 | (sixteen ? 0x02 : 0), 3);
  Write(0xA4, 0x00FF10 | samples_minus_one, 3);
  Write(0xAC, 0x69, 1);
  WriteBytes(0xDC, {0x00, 0x00, 0x91, 0x00, 0x00, 0x00, 0x00});
}

inline void WriteCrop(int row_start, int row_count, int col_start_px, int col_count_px) {
  Write(0xA8, (static_cast<uint64_t>(row_start) << 24) | (row_count << 16) | (col_start_px << 8) |
                  col_count_px, 4);
}

// Capture command with its interrupt handshake, then the image read.
inline std::vector<uint8_t> CaptureAndRead(size_t bytes) {
  Read(0x1C, 1);
  Command(0x30);
  Read(0x18, 1);
  std::vector<uint8_t> image = ReadImage(bytes);
  Read(0x1C, 1);
  return image;
}

inline std::vector<uint8_t> NormalCapture4E36() {
  WriteSetup4E36();
  WriteCrop(0, 80, 0, 64);
  WriteSlot0(6, 27, 7, 1);
  return CaptureAndRead(64 * 80);
}

}  // namespace fpsensor_test
