# HDR framework extensions: histogram specification, region labelling and
# the gamma curve.
fuse_imaging_family(NAME hdrext
  SOURCES histogram_spec.cpp connection_check.cpp gamma_correct.cpp
  DEPENDS images multichannel
  HDR_ONLY)
