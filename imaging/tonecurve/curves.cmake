# Curve helpers: the natural cubic spline and the piecewise-linear fit (both
# engines) and the night library's file-driven luma curve.
fuse_imaging_family(NAME curves
  SOURCES cubic_bspline_curve.cpp piecewise_linear_match.cpp
  NIGHT_SOURCES yuv_curve_filter.cpp
  DEPENDS images math)
