# Filter framework: CFilter, its parameter list and text readers, flows.
fuse_imaging_family(NAME filters SOURCES filter.cpp)
