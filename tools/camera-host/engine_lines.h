// What a shot's summary reads out of the engines' own console lines: the
// stage timers ("==== Stage   12 ms", one "==== " per nesting level), the
// night engine's exposure count and the HDR alignment's verdict.
#pragma once

#include <string>
#include <vector>

namespace engine_lines {

// "name N ms" of the outermost timers the log holds, in their order.
std::vector<std::string> OuterStages(const std::string& log);
// The stage list as one line: "A 12 ms, B 30 ms" (or "none printed").
std::string StageLine(const std::string& log);

// What the night engine did with a burst, read from its lines.
struct NightRun {
  bool found = false;           // the engine printed how many frames it fuses
  int frames = 0;               // frames in the burst
  int base_frames = 0;          // frames of the main exposure
  int exposures = 1;            // exposures left after the engine's count
  int fused = 0;                // frames of the main exposure it fuses (1: none)
  int main = -1;                // the frame the night frame is registered to
  std::vector<int> references;  // the frames fused onto the main one, in order
};
NightRun ReadNightRun(const std::string& log);

// The night engine's road: "one exposure" or "several exposures (4 of them,
// 4 frames of the main exposure)"; empty when the engine printed nothing.
std::string NightRoad(const std::string& log);

// Summary lines of a night render: how many frames the engine fused (or
// that it returned the frame as it was, and why), the darker exposures it
// blended in and the frame the night frame is registered to. `iso` is the
// ISO the shot was tagged with, `lowest_iso` the parameter file's lowest
// noise level (0: not known).
std::vector<std::string> NightSummary(const NightRun& run, int iso, int lowest_iso);

// The first entry of the night parameter file's ISO list (nISOList_0), 0
// when the text holds none.
int LowestNightIso(const std::string& cfg_text);

// The HDR render: true when the alignment failed and the shot fell back to
// the reference exposure; *why then holds the reason as the engine's lines
// give it: the pair, and the match count against the one the alignment
// needs (min_matches, the parameter file's nMinFeatureNum, when the engine
// printed no count: it stopped before matching, with too few feature
// points; 0 or less when unknown), or the stage that failed.
bool HdrFellBack(const std::string& log, int min_matches, std::string* why);

}  // namespace engine_lines
