// Camera host: loads the camera plug-ins the way a camera HAL does (dlopen,
// factory by exported name, calls through the objects' tables, one-per-process
// objects under their getLock mutex) and runs them over generated sample
// frames, writing what went in and what came out as BMP pictures. It also
// shows the framework both engine libraries carry side by side in one process.
//
// Usage: camera-host [--out DIR] [--camera back|front] [--property key=value]...
//                    [--properties FILE] [--device-root DIR]
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/camera-host/plugin_shots.h"

namespace {

// Field layout of the 8-bit image classes and of the 4:2:0 frame.
struct ImageFields {
  int width, height, channels;
  bool external;
  unsigned char* data;
  unsigned long long capacity;
};
struct FrameFields {
  int width, height, capacity;
  unsigned char* buffer;
  unsigned char* y;
  unsigned char* uv;
};

struct Engine {
  const char* name = nullptr;
  std::string path;
  void* handle = nullptr;
  int* poolSum = nullptr;
  int* poolSumBig = nullptr;
  bool (*create)(unsigned long) = nullptr;
  bool (*release)() = nullptr;
  void* (*allocate)(unsigned long) = nullptr;
  void (*deallocate)(void*) = nullptr;
  bool (*grayCreate)(ImageFields*, int, int) = nullptr;
  bool (*frameCreate)(FrameFields*, int, int) = nullptr;
};

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

namespace {

template <class F>
bool Bind(Engine& e, F& out, const char* symbol) {
  out = reinterpret_cast<F>(dlsym(e.handle, symbol));
  if (out == nullptr) std::printf("  %s: missing symbol %s\n", e.name, symbol);
  return out != nullptr;
}

bool Load(Engine& e, const char* file, const char* built) {
  std::string beside = ExecutableDir() + "/" + file;
  e.path = access(beside.c_str(), R_OK) == 0 ? beside : built;
  e.handle = dlopen(e.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (e.handle == nullptr) {
    std::printf("  %s: cannot load %s: %s\n", e.name, e.path.c_str(), dlerror());
    return false;
  }
  bool ok = true;
  ok &= Bind(e, e.poolSum, "nMemPoolsum");
  ok &= Bind(e, e.poolSumBig, "nMemPoolsum_b");
  ok &= Bind(e, e.create, "_ZN7MemPool6CreateEm");
  ok &= Bind(e, e.release, "_ZN7MemPool7ReleaseEv");
  ok &= Bind(e, e.allocate, "_ZN7MemPool8AllocateEm");
  ok &= Bind(e, e.deallocate, "_ZN7MemPool10DeallocateEPv");
  // Non-virtual members take the object as their first argument.
  ok &= Bind(e, e.grayCreate, "_ZN10CGrayImage6CreateEii");
  ok &= Bind(e, e.frameCreate, "_ZN12CYUV420Image6CreateEii");
  return ok;
}

void Counters(const Engine& e, const char* when) {
  std::printf("  %-12s %-34s small tier %10d bytes, big tier %10d bytes\n", e.name, when,
              *e.poolSum, *e.poolSumBig);
}

bool Exercise(Engine& e, Engine& other, unsigned long poolBytes) {
  std::printf("%s (%s)\n", e.name, e.path.c_str());
  e.create(poolBytes);
  std::printf("  MemPool::Create(%lu)\n", poolBytes);
  Counters(e, "after Create");

  ImageFields gray = {};
  FrameFields frame = {};
  if (!e.grayCreate(&gray, 640, 480) || !e.frameCreate(&frame, 4000, 3000)) {
    std::printf("  image creation failed\n");
    return false;
  }
  std::printf("  CGrayImage 640 x 480: buffer of %llu bytes\n", gray.capacity);
  std::printf("  CYUV420Image 4000 x 3000: buffer of %d bytes, chroma at +%ld\n", frame.capacity,
              (long)(frame.uv - frame.y));
  Counters(e, "with both images");
  Counters(other, "(the other library, untouched)");

  e.deallocate(gray.data);
  e.deallocate(frame.buffer);
  Counters(e, "after handing both back");
  e.release();
  return true;
}

}  // namespace

int ShowEnginePools() {
  std::printf("\nengine libraries side by side in one process\n\n");
  Engine night, hdr;
  night.name = "libnightfuse";
  hdr.name = "libexpofuse";
  if (!Load(night, "libnightfuse.so", FUSE_NIGHTFUSE_PATH) ||
      !Load(hdr, "libexpofuse.so", FUSE_EXPOFUSE_PATH)) {
    std::printf("could not load the engine libraries\n");
    return 1;
  }
  std::printf("loaded %s and %s; their pool counters nMemPoolsum at %p and %p (one pool each)\n\n", night.name, hdr.name,
              static_cast<void*>(night.poolSum), static_cast<void*>(hdr.poolSum));
  bool ok = Exercise(night, hdr, 629145600UL);
  std::printf("\n");
  ok = Exercise(hdr, night, 314572800UL) && ok;
  std::printf("\nThe framework stands: memory pool and image classes in both libraries.\n");
  std::printf("The night and HDR plug-ins wait for their engines' C interfaces.\n");
  dlclose(hdr.handle);
  dlclose(night.handle);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  const bool shots = RunPlugins(opt);
  const int pools = ShowEnginePools();
  return shots && pools == 0 ? 0 : 1;
}
