// The OVT raw reader on arbitrary files, then the operations that use what
// it read (bit depth, pattern code, size).
#include "fuzz_raw_file.h"
#include "imaging/images/cfa_image.h"
#include "imaging/images/images.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* path = FuzzWriteInput(data, size);
  CCFAImage img;
  if (img.LoadFromOVTRAWFile(path)) {
    if (CBGRImage* bgr = img.GetBMPFromCFAData(false)) delete bgr;
    img.SetupPattern(img.m_nPattern);
    img.Normalize(8);
  }
  return 0;
}
