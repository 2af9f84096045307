// The 16-bit images of the reduce benchmarks beside OpenCV: 4000x3000 with
// one channel, 2000x1500 with three, samples in -4096 .. 4095.
#pragma once

#include <random>
#include <vector>

struct ShortImage {
  int width, height, channels;
  std::vector<short> src, dst;
  explicit ShortImage(int c)
      : width(c == 1 ? 4000 : 2000), height(c == 1 ? 3000 : 1500), channels(c) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-4096, 4095);
    src.resize(static_cast<size_t>(width) * height * channels);
    for (auto& v : src) v = static_cast<short>(d(rng));
    dst.resize(static_cast<size_t>(width / 2) * ((height + 1) / 2) * channels);
  }
};
