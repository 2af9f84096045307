// Parameter-file inputs for the fuzz targets of the container readers: an
// input whose first byte is odd becomes an enciphered container (marker,
// header, the rest enciphered in whole blocks), any other is written as it
// stands, so the deciphered text reaches the string reader as often as the
// plain file reaches the file reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/param_container.h"

namespace fuzzfix {

// Writes the file made from the input to `path`; false when it cannot.
inline bool WriteContainerInput(const uint8_t* data, size_t size, const char* path) {
  std::vector<unsigned char> file(data, data + size);
  if (size > 0 && (data[0] & 1) != 0) {
    std::vector<unsigned char> body(data + 1, data + size);
    const size_t whole = body.size() - body.size() % 8;
    if (whole >= 8) {
      char* p = reinterpret_cast<char*>(body.data());
      Using_DES(p, p, static_cast<long>(whole), static_cast<int>(std::strlen(DES_PARA_KEY)),
                DES_PARA_KEY, false);
    }
    file.assign({1, 2, 3, 4});
    file.resize(fuse_night::kContainerHeaderSize, 0);
    file.insert(file.end(), body.begin(), body.end());
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  return true;
}

}  // namespace fuzzfix
