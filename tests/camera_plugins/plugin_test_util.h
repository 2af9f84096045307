// Shared helpers of the plug-in tests: a scope that captures the Android log
// and the gate's calls with a clean property table, and line matchers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/android/host.h"
#include "platform/camhal/tsl_records.h"
#include "fixtures/plugin_records.h"
#include "platform/camhal/stdutils_control.h"

namespace plugin_test {

class LogScope {
 public:
  LogScope() {
    android_host::ClearProperties();
    camhal::OpenGate();
    android_host::StartCapture();
    camhal::StartGateRecord();
  }
  ~LogScope() {
    camhal::StopGateRecord();
    android_host::StopCapture();
    android_host::ClearProperties();
    camhal::OpenGate();
  }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

  std::vector<android_host::LogLine> Take() {
    camhal::TakeGateCalls();
    return android_host::TakeCapture();
  }
  // The lines under one tag.
  std::vector<android_host::LogLine> Take(const std::string& tag) {
    std::vector<android_host::LogLine> out;
    for (auto& l : Take())
      if (l.tag == tag) out.push_back(std::move(l));
    return out;
  }
  // Texts of the lines under one tag (all tags for an empty one).
  std::vector<std::string> Texts(const std::string& tag = "") {
    std::vector<std::string> out;
    for (const auto& l : Take())
      if (tag.empty() || l.tag == tag) out.push_back(l.text);
    return out;
  }
};

// Cuts the " (op){#line:file}" suffix of an error line; false when the line
// does not end in one for this op, a positive line and a file ending in
// file_end.
inline bool CutSuffix(std::string& text, const std::string& op, const std::string& file_end) {
  const std::string head = " (" + op + "){#";
  const size_t at = text.rfind(head);
  if (at == std::string::npos || text.empty() || text.back() != '}') return false;
  const std::string rest = text.substr(at + head.size(), text.size() - 1 - at - head.size());
  const size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  for (size_t i = 0; i < colon; ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  const std::string file = rest.substr(colon + 1);
  if (std::stoi(rest.substr(0, colon)) <= 0 || file.size() < file_end.size() ||
      file.compare(file.size() - file_end.size(), file_end.size(), file_end) != 0)
    return false;
  text.erase(at);
  return true;
}

// Lines with their error suffix cut (checked for the op in the line's leading
// "[op]" and the file): what the tests compare against the expected texts.
inline std::vector<std::string> Plain(std::vector<std::string> texts, const std::string& file_end) {
  for (auto& t : texts) {
    const size_t close = t.find(']');
    if (!t.empty() && t[0] == '[' && close != std::string::npos) CutSuffix(t, t.substr(1, close - 1), file_end);
  }
  return texts;
}

using fixtures::Descriptor;

// A pointer as the plug-ins print it with %p.
inline std::string Ptr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// The recorded calls' names, in order.
template <class Calls>
std::vector<std::string> Names(const Calls& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

}  // namespace plugin_test
