// A plain SPI device for tests of the bus calls themselves: records every
// configuration and every transmitted buffer, and answers with scripted bytes
// (zeros once the script runs out). The chip itself is chip_model.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/tee/tee_host.h"

namespace fpsensor {

class SpiRecorder : public tee_host::SpiDevice {
 public:
  void Configure(const uint32_t* words, uint32_t count) override {
    configs.emplace_back(words, words + count);
  }
  int32_t Transfer(uint8_t* buffer, uint32_t length) override {
    sent.emplace_back(buffer, buffer + length);
    std::vector<uint8_t> reply;
    if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    }
    for (uint32_t i = 0; i < length; ++i) buffer[i] = i < reply.size() ? reply[i] : 0;
    return result;
  }

  std::vector<std::vector<uint32_t>> configs;
  std::vector<std::vector<uint8_t>> sent;
  std::deque<std::vector<uint8_t>> replies;
  int32_t result = 0;
};

}  // namespace fpsensor
