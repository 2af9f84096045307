// Temporary bodies of the fusion and Y4UV drivers.
#include "denoise/nlm/nlm_filter.h"

// The four-image form hands its arguments on unchanged. Both bodies at the end return false
// without touching an image, so these calls report failure to their callers.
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
