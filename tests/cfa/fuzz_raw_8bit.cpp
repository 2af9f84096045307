// The 8-bit raw reader: the first two bytes choose the frame size, the rest
// is the file.
#include "fuzz_raw_file.h"
#include "imaging/images/cfa_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = (int)(int8_t)data[0], height = (int)(int8_t)data[1];
  char* path = FuzzWriteInput(data + 2, size - 2);
  CCFAImage img;
  img.LoadFrom8BitRAWFile(path, width, height);
  return 0;
}
