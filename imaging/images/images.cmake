# 8-bit image containers, their colour conversions and BMP files.
fuse_imaging_family(NAME images
  SOURCES image_data_array.cpp images.cpp color_convert.cpp bmp_file.cpp
  HDR_SOURCES gray_histogram.cpp
  DEPENDS memory)
