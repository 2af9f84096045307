// The camera utility library's log gate: every gated plug-in line asks it
// first and is printed only when it answers non-zero.
#pragma once

extern "C" int mtkcam_testLog(const char* tag, char level);
