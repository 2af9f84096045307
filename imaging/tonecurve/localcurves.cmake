# Block-wise local tone curves: CLocalAutoCurveFilter (both engines).
fuse_imaging_family(NAME localcurves
  SOURCES local_auto_curve_filter.cpp local_curve_apply.cpp
  DEPENDS filters images multichannel)
