# Line morphology and separable line filters on 8-bit images.
fuse_imaging_family(NAME line_filters SOURCES line_filters.cpp DEPENDS images)
