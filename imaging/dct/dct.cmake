# Integer 8x8 forward and inverse DCT (both engines).
fuse_imaging_family(NAME dct SOURCES dct8x8.cpp)
