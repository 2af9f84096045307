# OpenCL engine: the driver is opened at run time, never linked.
fuse_imaging_family(NAME opencl
  SOURCES opencl_engine.cpp
  LIBS dl)
