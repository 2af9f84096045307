# Non-local-means denoise kernel (CNLMDNSFilter7x7 and its optimised
# CNLMDNSFilter7x7Opt): night library only.
file(GLOB _nlm_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT _nlm_sources)
fuse_imaging_family(NAME nlm
  SOURCES ${_nlm_sources}
  DEPENDS images multichannel
  NIGHT_ONLY)
