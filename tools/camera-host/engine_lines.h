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

// The night engine's road: "one exposure (4 frames)" or "several exposures
// (4 frames of the main exposure, 3 darker ones)"; empty when the engine
// printed no exposure count.
std::string NightRoad(const std::string& log);

// The HDR render: true when the alignment failed and the shot fell back to
// the reference exposure; *why then holds the reason as the engine's lines
// give it: the pair, and the match count against the one the alignment
// needs (min_matches, the parameter file's nMinFeatureNum, when the engine
// printed no count: it stopped before matching, with too few feature
// points; 0 or less when unknown), or the stage that failed.
bool HdrFellBack(const std::string& log, int min_matches, std::string* why);

}  // namespace engine_lines
