# The parameter-file container with its cipher and checksum, carried by both
# engine libraries. The key text is a build setting shared by both.
set(FUSE_DES_PARA_KEY "PXMRQLWVN" CACHE STRING
    "key text of the engines' enciphered parameter files (first 8 characters used)")
fuse_imaging_family(NAME param_container
  SOURCES des_cipher.cpp param_container.cpp
  DEPENDS filters memory)
foreach(_v nf ef)
  target_compile_definitions(param_container_${_v} PRIVATE "FUSE_DES_PARA_KEY=\"${FUSE_DES_PARA_KEY}\"")
endforeach()
