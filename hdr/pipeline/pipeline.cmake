# The HDR render pipelines: the engine's half-resolution render with its
# weight and detail-fusion threads, and the base class's 16-bit and
# full-resolution forms.
fuse_imaging_family(NAME hdrpipeline
  SOURCES pipeline_worker.cpp pipeline_steps.cpp hdr_process.cpp hdr_process_full.cpp
  DEPENDS hdrfusion hdralign hdrghost hdrext localcurves filters morphology smoothing pyramid images
    multichannel memory
  HDR_ONLY)
