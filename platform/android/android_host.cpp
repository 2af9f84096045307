/*
 * Stands in for the Android log and system property calls with state held in this process. Log
 * calls end in __android_log_write, which either appends the line to a capture buffer or, if an
 * environment variable asks for it, prints it to stderr. Property calls read and write one
 * in-memory map, filled from an optional file on first use and changeable by the host functions.
 * One mutex guards both halves; it is not recursive, so helpers ending in Locked expect the caller
 * to hold it already.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/android/host.h"
#include "platform/android/log.h"
#include "platform/android/properties.h"

namespace android_host {
namespace {

struct State {
  std::mutex lock;
  bool capturing = false;
  std::vector<LogLine> captured;
  std::map<std::string, std::string> properties;
  bool seeded = false;
};

State& state() {
  static State* s = new State;  // never destroyed: logging may happen at exit
  return *s;
}

// Trims in place and returns whether anything but a "#" comment is left; a line of blanks only
// returns false untrimmed.
bool TrimmedLine(std::string& line) {
  const char* ws = " \t\r\n";
  size_t b = line.find_first_not_of(ws);
  if (b == std::string::npos) return false;
  size_t e = line.find_last_not_of(ws);
  line = line.substr(b, e - b + 1);
  return !line.empty() && line[0] != '#';
}

// Splits at the first "=", so "a = b=c" stores "b=c" under "a". Later duplicates win, and keys not
// in the file keep their values.
bool LoadFileLocked(State& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!TrimmedLine(line)) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    TrimmedLine(key);
    // A false result covers blank values and those starting with "#"; both are stored as empty.
    if (!TrimmedLine(value)) value.clear();
    if (!key.empty()) s.properties[key] = value;
  }
  return true;
}

// Runs before every property read or edit, so the file's entries go in first and explicit changes
// override them.
void SeedLocked(State& s) {
  if (s.seeded) return;
  s.seeded = true;
  if (const char* f = std::getenv("ANDROID_HOST_PROPERTIES")) {
    if (*f) LoadFileLocked(s, f);
  }
}

// cap must be at least 1, as cap - 1 is unsigned. With cap 4, "abcdef" becomes "abc" and 3 is
// returned.
int CopyValue(const std::string& v, char* out, size_t cap) {
  size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

void StartCapture() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.capturing = true;
  s.captured.clear();
}

std::vector<LogLine> TakeCapture() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<LogLine> out;
  // Swapping empties the buffer but leaves capturing on, so successive calls return successive
  // batches.
  out.swap(s.captured);
  return out;
}

void StopCapture() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.capturing = false;
  s.captured.clear();
}

void SetProperty(const std::string& key, const std::string& value) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  SeedLocked(s);
  s.properties[key] = value;
}

void ClearProperty(const std::string& key) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  SeedLocked(s);
  s.properties.erase(key);
}

void ClearProperties() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Marked as seeded so that the next lookup does not bring the file's entries back.
  s.seeded = true;
  s.properties.clear();
}

bool LoadPropertyFile(const std::string& path) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  SeedLocked(s);
  return LoadFileLocked(s, path);
}

}  // namespace android_host

using android_host::state;

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  // As on the device, lines of the silent priority are never logged.
  if (prio == ANDROID_LOG_SILENT) return 0;
  auto& s = state();
  std::string t = tag ? tag : "", x = text ? text : "";
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.capturing) {
      s.captured.push_back({prio, t, x});
      return static_cast<int>(x.size());
    }
  }
  // Read once, at the first uncaptured line; later changes to the variable have no effect.
  static const char* env = std::getenv("ANDROID_HOST_LOG");
  if (env && *env && std::strcmp(env, "0") != 0) {
    static const char kLetters[] = "??VDIWEFS";
    char letter = (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
    std::fprintf(stderr, "%c/%s: %s%s", letter, t.c_str(), x.c_str(),
                 (!x.empty() && x.back() == '\n') ? "" : "\n");
  }
  return static_cast<int>(x.size());
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt ? fmt : "", ap);
  if (n < 0) {
    va_end(copy);
    return n;
  }
  // n excludes the terminator: 1023 characters still fit, 1024 take the heap path.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    return __android_log_write(prio, tag, small);
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), fmt, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(n));
  return __android_log_write(prio, tag, big.c_str());
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return n;
}

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (!value) return 0;
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  android_host::SeedLocked(s);
  auto it = key ? s.properties.find(key) : s.properties.end();
  // An empty stored value counts as unset here and yields the default, unlike in
  // __system_property_get.
  if (it != s.properties.end() && !it->second.empty())
    return android_host::CopyValue(it->second, value, PROPERTY_VALUE_MAX);
  return android_host::CopyValue(default_value ? default_value : "", value, PROPERTY_VALUE_MAX);
}

extern "C" int __system_property_get(const char* name, char* value) {
  if (!value) return 0;
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  android_host::SeedLocked(s);
  auto it = name ? s.properties.find(name) : s.properties.end();
  return android_host::CopyValue(it != s.properties.end() ? it->second : "", value, PROP_VALUE_MAX);
}

extern "C" int property_set(const char* key, const char* value) {
  if (!key) return -1;
  // SetProperty takes the lock itself, so it must not be held here.
  android_host::SetProperty(key, value ? value : "");
  return 0;
}
