// Test and host control of the Android stand-ins: the log sink and the
// property table.
#pragma once

#include <string>
#include <vector>

namespace android_host {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// While a capture is active, every log line is kept in memory (and not
// printed). TakeCapture returns the lines so far and clears them.
void StartCapture();
std::vector<LogLine> TakeCapture();
void StopCapture();

// Without a capture, lines go to stderr when ANDROID_HOST_LOG is set to a
// non-empty value other than "0", and are dropped otherwise. Lines of
// ANDROID_LOG_SILENT are dropped always, captured or not.

void SetProperty(const std::string& key, const std::string& value);
void ClearProperty(const std::string& key);
void ClearProperties();
// Reads "key=value" lines (# starts a comment). Returns false when the file
// cannot be read.
bool LoadPropertyFile(const std::string& path);

}  // namespace android_host
