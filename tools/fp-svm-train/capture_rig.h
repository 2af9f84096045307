// Frames as the capture hands them to the matcher library: the service
// initialised by its own TCI_FP_CMD_INIT handler on a simulated chip, each
// touch laid on the chip after TCI_FP_CMD_WAIT_FOR_FINGER and taken by the
// TCI_FP_CMD_CAPTURE_IMAGE handler (calibration, CAC, 8-bit conversion,
// presence check), and the image the finger judge and the spoof check read
// (capture_raw_image of the matcher's sensor information) copied out.
//
// The service's state is process-wide: one rig at a time in a process, for
// one chip (CaptureChip forks so that each chip gets a fresh process).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fixtures/finger/liveness.h"

namespace fp_svm {

struct ChipSpec {
  uint16_t hw_id;
  fuse_finger::TouchLevels levels;  // the finger's signal as the chip couples it
};

// The chips whose frames the matcher library judges.
const std::vector<ChipSpec>& JudgedChips();
const ChipSpec* FindChip(uint16_t hw_id);

struct Frame {
  fuse_finger::TouchKind kind;
  size_t touch = 0;    // index of the touch that made it
  int32_t status = 0;  // the capture's answer: 0, 8 or 9 (evaluated)
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Sensing area of the chip (columns x rows), as the generator must lay touches.
void SensingArea(uint16_t hw_id, int* width, int* height);

// Captures every touch on the chip in order; touches the capture refuses
// (no finger found, a failed capture) are left out. `progress` (optional)
// sees the count done. False when the service does not start.
bool CaptureTouches(const ChipSpec& chip, const std::vector<fuse_finger::Touch>& touches,
                    std::vector<Frame>* frames, const std::function<void(size_t)>& progress = {});

}  // namespace fp_svm
