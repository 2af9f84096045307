// Bilinear homography warp of a one-channel 8-bit image: destination pixel
// (x, y) samples the source at the homography's position, the 2x2
// neighbourhood kept inside the image.
__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void HomographMappingFilterBilinear(__read_only image2d_t src, __write_only image2d_t dst,
                                             int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                             float h00, float h01, float h02, float h10, float h11,
                                             float h12, float h20, float h21, float h22) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= dstWidth || y >= dstHeight) return;
  const float d = h20 * x + h21 * y + h22;
  const float u = (h00 * x + h01 * y + h02) / d;
  const float v = (h10 * x + h11 * y + h12) / d;
  const int x0 = convert_int_sat_rtz(u), y0 = convert_int_sat_rtz(v);
  const float fx = u - (float)x0, fy = v - (float)y0;
  const int xc = clamp(x0, 0, max(srcWidth - 2, 0)), yc = clamp(y0, 0, max(srcHeight - 2, 0));
  const float a = read_imagef(src, kNearest, (int2)(xc, yc)).x * 255.0f;
  const float b = read_imagef(src, kNearest, (int2)(xc + 1, yc)).x * 255.0f;
  const float c = read_imagef(src, kNearest, (int2)(xc, yc + 1)).x * 255.0f;
  const float e = read_imagef(src, kNearest, (int2)(xc + 1, yc + 1)).x * 255.0f;
  const float top = a * (1.0f - fx) + b * fx, bottom = c * (1.0f - fx) + e * fx;
  const float value = clamp(top * (1.0f - fy) + bottom * fy, 0.0f, 255.0f);
  write_imagef(dst, (int2)(x, y), (float4)(value / 255.0f, 0.0f, 0.0f, 1.0f));
}
