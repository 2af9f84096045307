#include "tools/camera-host/engine_lines.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace engine_lines {

namespace {

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Nesting depth of a timer line (its count of leading "==== "), 0 when the
// line is no timer.
int TimerDepth(const std::string& line) {
  int depth = 0;
  size_t at = 0;
  while (line.compare(at, 5, "==== ") == 0) {
    ++depth;
    at += 5;
  }
  return depth > 0 && line.size() > at + 3 && line.compare(line.size() - 3, 3, " ms") == 0 ? depth : 0;
}

}  // namespace

std::vector<std::string> OuterStages(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  int outer = 0;
  for (const auto& l : lines) {
    const int d = TimerDepth(l);
    if (d > 0 && (outer == 0 || d < outer)) outer = d;
  }
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (outer == 0 || TimerDepth(l) != outer) continue;
    // "==== Name      12 ms": the name, then the figure.
    std::string rest = l.substr(5 * outer);
    const size_t end = rest.find_last_not_of(' ', rest.size() - 4);
    const size_t gap = rest.find_last_of(' ', end);
    if (end == std::string::npos || gap == std::string::npos) continue;
    std::string name = rest.substr(0, gap);
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name + " " + rest.substr(gap + 1, end - gap) + " ms");
  }
  return out;
}

std::string StageLine(const std::string& log) {
  std::string s;
  for (const auto& st : OuterStages(log)) s += (s.empty() ? "" : ", ") + st;
  return s.empty() ? "none printed" : s;
}

std::string NightRoad(const std::string& log) {
  for (const auto& l : Lines(log)) {
    int frames = 0, exposures = 0;
    if (std::sscanf(l.c_str(), "SameExp FrameNum=%d ExpNum=%d", &frames, &exposures) == 2) {
      char buf[160];
      if (exposures > 1)
        std::snprintf(buf, sizeof buf, "several exposures (%d frames of the main exposure, %d exposures)", frames,
                      exposures);
      else
        std::snprintf(buf, sizeof buf, "one exposure (%d frames)", frames);
      return buf;
    }
  }
  return "";
}

bool HdrFellBack(const std::string& log, int min_matches, std::string* why) {
  // What the alignment printed about the pair being matched, since the last
  // pair's verdict.
  struct Pair {
    int points = -1;     // the fewest feature points found in an exposure
    int matches = -1;    // the latest match count printed
    int needs = -1;      // the count it was held against
    bool detection_failed = false, ransac_failed = false;
  } pair;
  const std::string needs_text = min_matches > 0 ? std::to_string(min_matches) : std::string("more");
  for (const auto& l : Lines(log)) {
    int a = 0, b = 0;
    char name[64];
    if (std::sscanf(l.c_str(), "Match Pair=%d, MinMatchPair=%d", &a, &b) == 2 ||
        std::sscanf(l.c_str(), "Refine: nMatchPair=%d, MinFeatureNum=%d", &a, &b) == 2) {
      pair.matches = a;
      pair.needs = b;
    } else if (std::sscanf(l.c_str(), " image: %d Feature points found", &a) == 1) {
      pair.points = pair.points < 0 ? a : std::min(pair.points, a);
    } else if (std::sscanf(l.c_str(), "FindInitMatchPair %63s %d", name, &a) == 2 ||
               std::sscanf(l.c_str(), "Final Match Pair=%d", &a) == 1) {
      pair.matches = a;
      pair.needs = -1;
    } else if (l.compare(0, 29, "Detecting Feature points fail") == 0) {
      pair.detection_failed = true;
    } else if (l == "Too few match in RANSAC") {
      pair.ransac_failed = true;
    } else if (l.compare(0, 8, "BestNum=") == 0) {
      pair = Pair();  // this pair aligned; the next one starts
    }
    int i = 0, j = 0;
    if (std::sscanf(l.c_str(), "Pyramid Match %d with %d fail", &i, &j) != 2) continue;
    std::string reason;
    if (pair.detection_failed) {
      reason = "the feature detection failed";
    } else if (pair.needs >= 0 && pair.matches < pair.needs) {
      reason = std::to_string(pair.matches) + " feature matches where the alignment needs " + std::to_string(pair.needs);
    } else if (pair.ransac_failed && pair.matches >= 0) {
      reason = std::to_string(pair.matches) + " feature matches, too few of them agreeing on one motion";
    } else if (pair.points == 0) {
      reason = "0 feature points found, so 0 feature matches where the alignment needs " + needs_text;
    } else if (pair.points > 0 && pair.matches < 0) {
      reason = std::to_string(pair.points) + " feature points found, fewer than " + needs_text +
               " of them matched, which the alignment needs";
    }
    *why = "the alignment of exposures " + std::to_string(i) + " and " + std::to_string(j) + " failed" +
           (reason.empty() ? "" : " (" + reason + ")");
    return true;
  }
  return false;
}

}  // namespace engine_lines
