// The signal a finger lays on the sensor, in the chip's base units: what the
// chip model images and what the synthetic finger generator produces. Plain
// data, no dependencies, so generators and tools can use it without the TEE kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpsensor {

// A finger's signal as the sensor sees it: one base value per pixel (air near
// 0 to 5, valleys and ridges about 30 to 45; larger is darker in code) and a
// contact map (non-zero where skin touches), row by row.
struct BaseField {
  int width = 0;
  int height = 0;
  std::vector<float> base;
  std::vector<uint8_t> contact;

  BaseField() = default;
  BaseField(int w, int h, float fill = 0.0f, uint8_t touch = 0)
      : width(w), height(h), base(static_cast<size_t>(w) * h, fill),
        contact(static_cast<size_t>(w) * h, touch) {}
  float& At(int x, int y) { return base[static_cast<size_t>(y) * width + x]; }
  float At(int x, int y) const { return base[static_cast<size_t>(y) * width + x]; }
  uint8_t& Contact(int x, int y) { return contact[static_cast<size_t>(y) * width + x]; }
  uint8_t Contact(int x, int y) const { return contact[static_cast<size_t>(y) * width + x]; }
};

}  // namespace fpsensor
