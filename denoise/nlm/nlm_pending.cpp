// Temporary bodies of the fusion and Y4UV drivers.
#include "denoise/nlm/nlm_filter.h"

void CNLMDNSFilter7x7::CompareYLines(short** rows, unsigned short* out, int stride, int width,
                                     int n, int shift) {
  if (n < 2) return;
  for (int k = 1; k < n; ++k) DiffLine(rows[0], rows[k], out + (k - 1), 0, 1, stride, width, n - 1, shift);
}
bool CNLMDNSFilter7x7::FusionYUVImage_L(CMultiChannelImage*, CImageDataArray<unsigned char>*,
                                        CGrayImage*, int, int, int, int) {
  return false;
}
bool CNLMDNSFilter7x7::FusionYUVH3Image_L(CMultiChannelImage*, CMultiChannelImage*,
                                          CImageDataArray<unsigned char>*, CGrayImage*, int, int,
                                          int, int) {
  return false;
}
bool CNLMDNSFilter7x7Opt::FusionYUVImage_L(CMultiChannelImage*, CImageDataArray<unsigned char>*,
                                           CGrayImage*, int, int, int, int) {
  return false;
}
bool CNLMDNSFilter7x7Opt::FusionYUVH3Image_L(CMultiChannelImage*, CMultiChannelImage*,
                                             CImageDataArray<unsigned char>*, CGrayImage*, int,
                                             int, int, int) {
  return false;
}
bool CNLMDNSFilter7x7Opt::GroupFusionYH3Image(CMultiChannelImage*, CMultiChannelImage*,
                                              CMultiChannelImage*, CMultiChannelImage*,
                                              CImageDataArray<unsigned char>*, CGrayImage*, int,
                                              int, int) {
  return false;
}
bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5(CY4UVImage* s, CGrayImage* d, CGrayImage* g,
                                               CYUV420Image* o) {
  return DNSY4UVImage2D_L_5x5Opt(s, d, g, o);
}
bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5Opt(CY4UVImage*, CGrayImage*, CGrayImage*,
                                                  CYUV420Image*) {
  return false;
}
bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5(CY4UVImage*, CGrayImage*, CYUV420Image*) {
  return false;
}
