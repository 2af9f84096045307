# Fusion stages of the HDR engine: the flow with its keys and member
# filters, the exposure weights and their pyramid.
fuse_imaging_family(NAME hdrfusion
  SOURCES hdr_flow.cpp hdr_weights.cpp hdr_relinearize.cpp hdr_stretch.cpp hdr_detail.cpp
    fusion_kernels.cpp hdr_pyramid_fusion.cpp hdr_edge_coef.cpp hdr_ghost_embed.cpp
  DEPENDS hdralign hdrghost hdrext localcurves filters smoothing pyramid images multichannel memory
  HDR_ONLY)
