/*
 * Turns the text the engines print into facts and sentences for a shot's summary, keeping no state
 * between calls. Every reader splits the whole text into lines and matches fixed wording, so a
 * line worded differently is passed over and the default stays. For a night shot, ReadNightRun
 * gathers the numbers that NightRoad and NightSummary put into words. The HDR reader walks the log
 * in order and holds what was said about the current pair until a failure line arrives.
 */
#include "tools/camera-host/engine_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
  // The position moves on only after five characters matched, so it can reach the line's end but
  // not pass it, which compare would answer with an exception.
  while (line.compare(at, 5, "==== ") == 0) {
    ++depth;
    at += 5;
  }
  // At least one character must stand between the prefixes and the closing " ms"; OuterStages
  // counts on it. "==== ==== Blend 30 ms" gives 2, "==== Blend" gives 0.
  return depth > 0 && line.size() > at + 3 && line.compare(line.size() - 3, 3, " ms") == 0 ? depth : 0;
}

}  // namespace

std::vector<std::string> OuterStages(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  // The smallest depth needs a pass of its own, since an outer timer may be printed after the ones
  // nested in it.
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
    // For "Name      12 ms" (15 characters) the search starts at index 11, the last before " ms":
    // end is 11 and gap is 9, which gives "12" and "Name". TimerDepth ensures at least 4
    // characters here, so the subtraction cannot wrap.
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

// A later line of the same kind overwrites an earlier one. With "Ref frame Num 6", "Frames for
// DNS:4" and no SameExp line, frames is 7 and exposures is 7 - 4 + 1 = 4; if no main or order line
// came either, main is 4 - 1 = 3.
NightRun ReadNightRun(const std::string& log) {
  NightRun r;
  bool sameExp = false, mainSeen = false;
  int ordered = -1;  // frame 0 of the sharpness order
  for (const auto& l : Lines(log)) {
    int a = 0, b = 0;
    const char* t = nullptr;
    // A line feeds at most one branch. The first two texts are looked for anywhere in the line,
    // the others only at its start. A new main image clears the references, so the list belongs to
    // the last main image named.
    if ((t = std::strstr(l.c_str(), "Ref frame Num ")) != nullptr && std::sscanf(t, "Ref frame Num %d", &a) == 1)
      r.frames = a + 1;
    else if ((t = std::strstr(l.c_str(), "Frames for DNS:")) != nullptr && std::sscanf(t, "Frames for DNS:%d", &a) == 1)
      r.base_frames = a;
    else if (std::sscanf(l.c_str(), "nMaxFrameNum=%d", &a) == 1)
      r.found = true, r.fused = a;
    else if (std::sscanf(l.c_str(), "SameExp FrameNum=%d ExpNum=%d", &a, &b) == 2)
      sameExp = true, r.base_frames = a, r.exposures = b;
    else if (std::sscanf(l.c_str(), "Frame#%d ImageID=%d", &a, &b) == 2 && a == 0)
      ordered = b;
    else if (std::sscanf(l.c_str(), "AddMainImage Id=%d...", &a) == 1 ||
             std::sscanf(l.c_str(), "AddMainImage %d...", &a) == 1)
      mainSeen = true, r.main = a, r.references.clear();
    else if (std::sscanf(l.c_str(), "AddRefImage%d %d", &a, &b) == 2)
      r.references.push_back(b);
  }
  // Without an exposure count every frame after the main exposure's is one
  // further exposure.
  if (!sameExp && r.frames > 0 && r.base_frames > 0) r.exposures = std::max(1, r.frames - r.base_frames + 1);
  // The main frame: the one taken in first; else the sharpest; else the
  // last of the main exposure beside the darker ones, or frame 0.
  if (!mainSeen) r.main = ordered >= 0 ? ordered : r.exposures > 1 && r.base_frames > 0 ? r.base_frames - 1 : 0;
  return r;
}

std::string NightRoad(const std::string& log) {
  const NightRun r = ReadNightRun(log);
  // This test comes first because an unset run also has exposures at 1 and would pass for a real
  // single exposure.
  if (!r.found) return "";
  if (r.exposures <= 1) return "one exposure";
  char buf[160];
  std::snprintf(buf, sizeof buf, "several exposures (%d of them, %d frames of the main exposure)", r.exposures,
                r.base_frames);
  return buf;
}

namespace {

std::string FrameList(const std::vector<int>& frames) {
  std::string s;
  for (size_t i = 0; i < frames.size(); ++i)
    s += (i == 0 ? "" : i + 1 == frames.size() ? " and " : ", ") + std::to_string(frames[i]);
  return s;
}

}  // namespace

std::vector<std::string> NightSummary(const NightRun& r, int iso, int lowest_iso) {
  std::vector<std::string> out;
  if (!r.found) {
    out.push_back("the engine printed no frame count: it stopped before its render");
    return out;
  }
  char buf[256];
  // Why one frame: the ISO below the file's lowest noise level, or the
  // file's frame count at that ISO.
  std::string why;
  if (lowest_iso > 0 && iso < lowest_iso)
    std::snprintf(buf, sizeof buf, "ISO %d is below ISO %d, the lowest noise level of the parameter file", iso,
                  lowest_iso);
  else
    std::snprintf(buf, sizeof buf, "the parameter file fuses one frame at ISO %d", iso);
  // The reason is copied out because the calls below print into the same buffer while they read
  // it.
  why = buf;
  const int darker = r.exposures - 1;
  std::vector<int> further;
  // The darker frames are numbered straight after the main exposure's: base_frames 4 and exposures
  // 4 give 4, 5 and 6.
  for (int k = 0; k < darker; ++k) further.push_back(r.base_frames + k);
  if (r.fused <= 1 && darker < 1) {
    std::snprintf(buf, sizeof buf, "returned frame %d as it was, no denoise and no sharpening (%s)", r.main,
                  why.c_str());
    out.push_back(buf);
  } else if (r.fused <= 1) {
    std::snprintf(buf, sizeof buf, "took frame %d alone from the main exposure, not denoised (%s)", r.main,
                  why.c_str());
    out.push_back(buf);
  } else {
    std::vector<int> all{r.main};
    all.insert(all.end(), r.references.begin(), r.references.end());
    std::snprintf(buf, sizeof buf, "fused %d frames of the %s exposure (frames %s, frame %d first)", r.fused,
                  darker > 0 ? "main" : "one", FrameList(all).c_str(), r.main);
    out.push_back(buf);
  }
  if (darker > 0) {
    std::snprintf(buf, sizeof buf, "blended %d darker exposure%s (frame%s %s) into it", darker, darker > 1 ? "s" : "",
                  darker > 1 ? "s" : "", FrameList(further).c_str());
    out.push_back(buf);
  }
  std::snprintf(buf, sizeof buf, "the night frame is registered to frame %d", r.main);
  out.push_back(buf);
  return out;
}

int LowestNightIso(const std::string& cfg_text) {
  for (const auto& l : Lines(cfg_text)) {
    int v = 0;
    if (std::sscanf(l.c_str(), "nISOList_0=%d", &v) == 1) return v;
  }
  return 0;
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
  // The first failure line ends the search, and *why stays untouched when there is none. "Match
  // Pair=12, MinMatchPair=20" and then "Pyramid Match 0 with 1 fail" give "12 feature matches
  // where the alignment needs 20" for exposures 0 and 1.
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
      // This count was printed without a threshold, so one left from an earlier line must not be
      // held against it.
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
    // The most definite cause is tried first: a failed stage, a count below its threshold, the
    // RANSAC message, then the feature points alone. If none fits, the sentence names just the
    // pair.
    if (pair.detection_failed) {
      reason = "the feature detection failed";
    } else if (pair.needs >= 0 && pair.matches < pair.needs) {
      reason = std::to_string(pair.matches) + " feature matches where the alignment needs " +
               std::to_string(pair.needs);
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
