// Serial Y4UV 5x5 denoise of the base class's table. Its serial bodies come
// with the variant family of the denoise; until then the base forms refuse
// the call, and the optimised class overrides both.
#include "denoise/nlm/nlm_filter.h"

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage*, CGrayImage*, CGrayImage*,
                                            CYUV420Image*) {
  return false;
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage*, CGrayImage*, CYUV420Image*) {
  return false;
}
