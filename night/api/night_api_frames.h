// Frame traffic of the night API between the caller's descriptors and the
// engine's frame slots: the checks, the copy into a slot padded to multiples
// of 16, and the delivery of the result (crop, logo, copy-out).
#pragma once

#include "platform/camhal/tsl_records.h"

class CYUV420Image;

namespace fuse_night {

// A frame descriptor the engine can read: formats 0 and 1, planes 0 and 1
// present, positive even sizes, pitches 0 and 1 at least the width, and the
// planes' sizes representable. False otherwise.
bool FrameUsable(const TSLImage* frame);

// Copies the frame (which FrameUsable accepted) into the slot and pads the
// slot to multiples of 16 by repeating the last column and row. False, with
// "Extend16 Fail!!!" when the padding buffer cannot be had, or when the slot
// cannot be sized.
bool CopyFrameIntoSlot(const TSLImage* frame, CYUV420Image* slot);

// An output descriptor the slot can fill: present, planes 0 and 1 present,
// positive even sizes no larger than the slot's, pitches at least the width.
bool OutputUsable(const TSLImage* out, const CYUV420Image* slot);

// Crops the slot to the output's size (when smaller), blends the logo at
// (50, 50) when `logo` is set and copies the slot into the output's planes.
// False, writing nothing, when the slot holds no image, the output does not
// fit it, or the crop buffer cannot be had ("Crop Fail!!!").
bool DeliverOutput(CYUV420Image* slot, TSLImage* out, bool logo);

}  // namespace fuse_night
