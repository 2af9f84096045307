// The 16-bit raw reader in every format: the first five bytes choose the
// format (including unknown ones), bit depth, flags and frame size; the rest
// is the file.
#include "fuzz_raw_file.h"
#include "imaging/images/cfa_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int format = (int)(data[0] % 8) - 1;  // -1 .. 6
  const int bits = (int)(data[1] % 20) - 1;   // -1 .. 18
  const bool msbAligned = data[2] & 1, littleEndian = data[2] & 2;
  const int width = (int)(int8_t)data[3], height = (int)(int8_t)data[4];
  char* path = FuzzWriteInput(data + 5, size - 5);
  CCFAImage img;
  img.LoadFrom16BitRAWFile(path, width, height, bits, msbAligned, littleEndian, format);
  return 0;
}
