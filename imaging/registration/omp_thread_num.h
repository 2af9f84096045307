// Thread count of the OpenMP regions that the engine sets explicitly (the
// gray 2:1 matcher reduction and the parallel pair refinement). Each engine
// library has its own copy; the regions read it afresh at every call.
#pragma once

extern int OMP_thread_num;

namespace fuse {
// OMP_thread_num as a usable team size (at least one thread).
inline int EngineTeam() { return OMP_thread_num < 1 ? 1 : OMP_thread_num; }
}  // namespace fuse
