// The logo overlay of the finished frames: a fixed luma picture blended into
// the Y plane.
#pragma once

class CYUV420Image;

// The logo picture: kLogoWidth x kLogoHeight luma bytes, row by row.
constexpr int kLogoWidth = 415;
constexpr int kLogoHeight = 141;
extern unsigned char gLogoArray[kLogoWidth * kLogoHeight];

// Averages (rounding down) the logo into the Y plane with its top left
// corner at column x, row y; a negative x or y places it at (16, 16). The
// logo is clipped at the image's right and bottom edges; chroma is left
// unchanged. A null or empty image is left alone.
void TslApplyLogo(CYUV420Image* image, int x, int y);

namespace fuse_night {

// One row of the blend: dst[i] = (dst[i] + logo[i]) >> 1 for i < n. The
// vector form gives the same bytes.
void BlendLogoRow(unsigned char* dst, const unsigned char* logo, int n);
void BlendLogoRowNeon(unsigned char* dst, const unsigned char* logo, int n);

}  // namespace fuse_night
