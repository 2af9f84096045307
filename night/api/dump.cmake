# Raw frame dumps the host may call (exported). Night library only.
fuse_imaging_family(NAME night_dump
  SOURCES night_dump.cpp
  DEPENDS memory
  NIGHT_ONLY)
