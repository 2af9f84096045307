// Serial 2-D denoise variants of the base class's table (packed 8-bit YUV,
// Y4UV). Their serial bodies come with the variant family of the denoise;
// until then the base forms refuse the call, and the optimised class
// overrides every one of them.
#include "denoise/nlm/nlm_filter.h"

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L(CBGRImage*, CGrayImage*, CGrayImage*,
                                        CMultiChannelImage*, CMultiChannelImage*, int) {
  return false;
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L(CBGRImage*, CGrayImage*, CMultiChannelImage*, int) {
  return false;
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage*, CGrayImage*, CGrayImage*,
                                            CYUV420Image*) {
  return false;
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage*, CGrayImage*, CYUV420Image*) {
  return false;
}
