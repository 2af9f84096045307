# Non-local-means denoise kernel (CNLMDNSFilter7x7 and its optimised
# CNLMDNSFilter7x7Opt): night library only.
file(GLOB _nlm_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT _nlm_sources)
fuse_imaging_family(NAME nlm
  SOURCES ${_nlm_sources}
  DEPENDS images multichannel
  NIGHT_ONLY)

# The stage loops left to the compiler (3-sums, weights, fusion rows) need
# its cheap vectorisation cost model to be vectorised at -O2; integer and
# uncontracted float code gives the same results either way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET nlm_nf)
  target_compile_options(nlm_nf PRIVATE -fvect-cost-model=cheap)
endif()
