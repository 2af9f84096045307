# Copies the sample parameter files into the camera host's device root:
#   cmake -DROOT=<source tree> -DDEVICE=<device root> -P device_files.cmake
# The front camera's HDR file is the back one's unless the tree ships its own.
# A sample the tree does not hold yet is reported and left out.
set(_etc ${DEVICE}/vendor/etc)
file(MAKE_DIRECTORY ${_etc} ${DEVICE}/data/vendor/camera)
foreach(_pair
    "night/etc/tsl_night.cfg:tsl_night.cfg"
    "hdr/etc/tsl_hdr_back_64.cfg:tsl_hdr_back_64.cfg"
    "hdr/etc/tsl_hdr_back_64.cfg:tsl_hdr_front_64.cfg"
    "hdr/etc/tsl_hdr_front_64.cfg:tsl_hdr_front_64.cfg")
  string(REPLACE ":" ";" _parts ${_pair})
  list(GET _parts 0 _from)
  list(GET _parts 1 _to)
  if(EXISTS ${ROOT}/${_from})
    file(COPY_FILE ${ROOT}/${_from} ${_etc}/${_to} ONLY_IF_DIFFERENT)
  else()
    message(STATUS "camera host: no sample ${_from} in the source tree")
  endif()
endforeach()
