// Taps of the mark removal's fixed kernels by offset from the centre (row,
// column); 0 outside the kernel.
#pragma once

#define MARK_BAND_STOP_SIZE 21
#define MARK_CONVERSE_SIZE 31

float mark_band_stop_tap(int dr, int dc);
float mark_converse_tap(int dr, int dc);
