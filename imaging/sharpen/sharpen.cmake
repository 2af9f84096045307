# Unsharp-mask sharpening of YUV 4:2:0 frames: CYUV420USMFilter and its
# parallel form CYUV420USMFilterOpt, and the skin-aware pyramid sharpening
# CYUV420SharpenFilter (night library only).
fuse_imaging_family(NAME sharpen
  SOURCES usm_settings.cpp usm_lines.cpp usm_full_pass.cpp usm_band.cpp usm_process.cpp
          yuv420_sharpen_filter.cpp
  DEPENDS filters images multichannel pyramid
  NIGHT_ONLY)
