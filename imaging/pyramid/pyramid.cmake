# Gaussian pyramid kernels: CGaussianPyramid2 (both engines) and the night
# library's parallel CGaussianPyramidOpt2 (files named *opt2*.cpp).
file(GLOB _pyr_all CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(_pyr_common)
set(_pyr_night)
foreach(_f ${_pyr_all})
  get_filename_component(_n ${_f} NAME)
  if(_n MATCHES "opt2")
    list(APPEND _pyr_night ${_f})
  else()
    list(APPEND _pyr_common ${_f})
  endif()
endforeach()
list(SORT _pyr_common)
list(SORT _pyr_night)

# The image classes the image-level drivers use (families declared under
# imaging/images, included before this file).
set(_pyr_deps)
foreach(_d images multichannel)
  if(TARGET ${_d}_nf)
    list(APPEND _pyr_deps ${_d})
  endif()
endforeach()

fuse_imaging_family(NAME pyramid
  SOURCES ${_pyr_common}
  NIGHT_SOURCES ${_pyr_night}
  DEPENDS ${_pyr_deps})
