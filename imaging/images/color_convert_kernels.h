// Row kernels of the B, G, R to Y, Cb, Cr conversion: the plain form and the
// eight-pixels-per-step vector form the HDR build uses. Both give the same
// bytes; they are exposed so tests can compare them.
#pragma once

namespace fuse {

// Converts `pixels` packed B, G, R pixels in place to Y, Cb, Cr.
void BGR2YCbCrPlain(unsigned char* p, long long pixels);
// Eight pixels per step with 16-bit lanes, the remaining pixels one by one.
void BGR2YCbCrNeon(unsigned char* p, long long pixels);

}  // namespace fuse
