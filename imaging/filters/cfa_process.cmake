# Line-based raw processing stages (CFA, demosaic, post-process, render drivers).
fuse_imaging_family(NAME cfa_process
  SOURCES cfa_process.cpp
  DEPENDS filters cfa multichannel images)
