// Plane dumps of a beauty frame record: each file created new and private
// (0600, O_EXCL, never through a symbolic link), the planes written row by
// row, each row with exactly its own bytes.
#pragma once

#include <cstdio>

#include "platform/camhal/beauty_interface.h"

namespace beauty_dump {

// Opens path as a new private file for writing; null when that fails.
FILE* CreatePrivate(const char* path);

// Called before each plane with its index, rows and row bytes.
using PlaneLine = void (*)(const BeautyOneData& data, int plane, int rows, int bytes);

// Writes at most three planes (nPlaneCount of them); a null plane, a
// non-positive size or a stride below the row ends the dump. A file that
// cannot be created writes nothing.
void WritePlanes(const BeautyOneData& data, const char* path, PlaneLine line);

}  // namespace beauty_dump
