# Exported C interface of the HDR engine library: the engine's life cycle,
# its parameter file, the exposure slots, the render and the version record.
fuse_imaging_family(NAME hdrapi
  SOURCES hdr_api.cpp hdr_param_file.cpp hdr_render.cpp
  DEPENDS hdrpipeline hdrfusion param_container logo filters images memory registration
  HDR_ONLY)
