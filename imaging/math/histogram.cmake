# Histograms and the linear/log code tables.
fuse_imaging_family(NAME histogram SOURCES histogram.cpp)
