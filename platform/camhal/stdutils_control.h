// Host and test control of libmtkcam_stdutils: which gate levels answer
// "print", a record of the gate's calls, and the device root that goes before
// the absolute device paths the plug-ins use.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace camhal {

// Every level answers non-zero until switched off. level 0 sets all levels.
void SetGateLevel(char level, bool open);
void OpenGate();  // every level on again

// While recording, each gate call's (tag, level) is kept. TakeGateCalls
// returns the calls so far and clears them.
struct GateCall {
  std::string tag;
  char level;
};
void StartGateRecord();
std::vector<GateCall> TakeGateCalls();
void StopGateRecord();

// The device root: empty by default, so every device path is used as it
// stands. A host or a test sets it to a directory that holds the files the
// device would have (parameter files under <root>/vendor/etc, dumps under
// <root>/data/vendor/camera).
void SetDeviceRoot(const std::string& root);
std::string DeviceRoot();
// root + absolute.
std::string DevicePath(const char* absolute);

}  // namespace camhal
