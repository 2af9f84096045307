// Exchange sorts for small integer and float arrays, and two Otsu-style
// threshold searches over a float array.
#pragma once

#include "panorama/pano_types.h"

// Two-way bubble sorts, stable: sort_int into descending order,
// sort_float_by_bubble into ascending order.
void sort_int(pxInt32 num, pxInt32* value_array);
void sort_float_by_bubble(pxFloat32* feature, pxInt32 num);

// Split of the values into a lower and an upper class; *class_th is written
// only when the split is clear enough (result true).
pxBool get_float_th_by_ostu(pxFloat32* class_th, const pxFloat32* feature, pxInt32 num);
// feature sorted ascending; one scratch block of num floats from buf (false,
// nothing written, when the arena cannot supply it).
pxBool get_float_th_by_ostu2(pxFloat32* class_th, const pxFloat32* feature, pxInt32 num,
                             ZMemInfo buf);
