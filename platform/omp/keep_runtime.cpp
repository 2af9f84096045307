// Part of each engine library: keeps the OpenMP runtime loaded once the
// library has brought it in.
//
// The runtime keeps the worker threads of its parallel regions alive after a
// region ends, waiting inside the runtime's own code. When a program does
// not use OpenMP itself, the runtime is in the process only as a dependency
// of an engine library, and closing the last handle to that library would
// unmap the runtime under those threads: the next instruction a worker runs
// faults. Marking the runtime as never to be unloaded leaves its threads
// valid code; the engine library itself still unloads.
#include <dlfcn.h>
#include <omp.h>

namespace {

__attribute__((constructor)) void KeepOpenMpRuntimeLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&omp_get_num_procs), &info) == 0 || info.dli_fname == nullptr)
    return;
  // The handle is never closed: a runtime marked so stays for the process.
  (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace
