/*
 * Loads the OpenCL driver at run time, binds its entry points to global pointers and builds
 * kernels for one device of the platform picked by a vendor number. Init must succeed before
 * source is compiled or a binary loaded; both paths fill the kernel list that LaunchKernel
 * searches by name. InitCL runs these steps on the library's engine and copies its queue, context
 * and device into globals, which the engine still owns. An entry point the driver lacks stays
 * null, so its users test for null. Release hands the objects back and unloads the driver last.
 */
#include "imaging/opencl/opencl_engine.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/whole_file.h"

// ---------------------------------------------------------------------------
// Entry points

// Every entry point the library binds, in binding order; X(name) is applied
// to each. The pointers themselves are declared in the header.
#define FUSE_CL_COMMON_ENTRY_POINTS(X) \
  X(clGetDeviceInfo) \
  X(clGetPlatformIDs) \
  X(clGetPlatformInfo) \
  X(clGetDeviceIDs) \
  X(clCreateContext) \
  X(clCreateCommandQueue) \
  X(clGetSupportedImageFormats) \
  X(clReleaseKernel) \
  X(clReleaseCommandQueue) \
  X(clReleaseProgram) \
  X(clReleaseContext) \
  X(clGetKernelInfo) \
  X(clCreateProgramWithBinary) \
  X(clCreateKernelsInProgram) \
  X(clCreateProgramWithSource) \
  X(clBuildProgram) \
  X(clGetProgramInfo) \
  X(clGetProgramBuildInfo) \
  X(clSetKernelArg) \
  X(clEnqueueNDRangeKernel) \
  X(clCreateImage) \
  X(clCreateBuffer) \
  X(clReleaseMemObject) \
  X(clEnqueueReadImage) \
  X(clEnqueueWriteImage) \
  X(clEnqueueWriteBuffer) \
  X(clEnqueueMapImage) \
  X(clEnqueueUnmapMemObject) \
  X(clFinish) \
  X(clFlush) \
  X(clWaitForEvents)
#if defined(EXPOFUSE_BUILD)
#define FUSE_CL_ENTRY_POINTS(X)   \
  FUSE_CL_COMMON_ENTRY_POINTS(X) \
  X(clCreateKernel) \
  X(clEnqueueReadBuffer) \
  X(clEnqueueCopyBuffer) \
  X(clEnqueueMapBuffer)
#else
#define FUSE_CL_ENTRY_POINTS(X) FUSE_CL_COMMON_ENTRY_POINTS(X)
#endif

// decltype only inspects the declaration in the OpenCL header, so the pointer gets the right
// signature without the program linking against an OpenCL library.
#define FUSE_CL_DEFINE(name) decltype(&name) f_##name = nullptr;
FUSE_CL_ENTRY_POINTS(FUSE_CL_DEFINE)
#undef FUSE_CL_DEFINE

namespace {

void* g_driver = nullptr;  // handle of the opened driver library

template <class F>
void Bind(F& pointer, const char* name) {
  // dlsym gives null for a name the driver does not export, and that null is what later callers
  // test for.
  pointer = reinterpret_cast<F>(dlsym(g_driver, name));
}

// Calls visit(pointer, name) for every entry point; used to bind and to
// clear them.
template <class Visit>
void ForEachEntryPoint(Visit visit) {
// For clFinish this expands to visit(f_clFinish, "clFinish"): pointer and lookup name come from
// one token and cannot drift apart.
#define FUSE_CL_VISIT(name) visit(f_##name, #name);
  FUSE_CL_ENTRY_POINTS(FUSE_CL_VISIT)
#undef FUSE_CL_VISIT
}

struct BindVisitor {
  // A template because the entry points have different function pointer types, which rules out an
  // ordinary loop over an array.
  template <class F>
  void operator()(F& pointer, const char* name) const {
    Bind(pointer, name);
  }
};

struct ClearVisitor {
  template <class F>
  void operator()(F& pointer, const char*) const {
    pointer = nullptr;
  }
};

// Reads a whole file into a zero-terminated heap buffer (free() it). False
// when the file cannot be opened or read in full.
bool ReadWholeFile(const std::string& path, char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  // A regular file only; its length from fstat sizes the buffer.
  fuse_files::RegularFile in(path.c_str(), "rb");
  FILE* f = in.get();
  if (f == nullptr) return false;
  const long long length = in.length();
  // Rejecting SIZE_MAX keeps the + 1 for the terminator from wrapping to a zero-byte allocation.
  // An empty file passes and yields a buffer holding just the terminator.
  if (length < 0 || (unsigned long long)length >= SIZE_MAX) return false;
  char* buf = static_cast<char*>(std::malloc((size_t)length + 1));
  // A short read counts as failure and gives the buffer back here, so the caller owns memory only
  // when the result is true.
  if (buf != nullptr && std::fread(buf, 1, (size_t)length, f) != (size_t)length) {
    std::free(buf);
    buf = nullptr;
  }
  if (buf == nullptr) return false;
  buf[length] = '\0';
  *data = buf;
  *size = (size_t)length;
  return true;
}

const char* ChannelOrderName(cl_channel_order order) {
  static const char* const kNames[] = {
      "CL_R",         "CL_A",         "CL_RG",   "CL_RA",   "CL_RGB",
      "CL_RGBA",      "CL_BGRA",      "CL_ARGB", "CL_INTENSITY", "CL_LUMINANCE",
      "CL_Rx",        "CL_RGx",       "CL_RGBx", "CL_DEPTH", "CL_DEPTH_STENCIL"};
  // The 15 names follow the numeric order of the constants, so 0x10B5 picks index 5, CL_RGBA. The
  // range test must change along with the table when a name is added.
  if (order < 0x10B0 || order > 0x10BE) return "UNKNOWN";
  return kNames[order - 0x10B0];
}

const char* ChannelTypeName(cl_channel_type type) {
  static const char* const kNames[] = {
      "CL_SNORM_INT8",      "CL_SNORM_INT16",     "CL_UNORM_INT8",      "CL_UNORM_INT16",
      "CL_UNORM_SHORT_565", "CL_UNORM_SHORT_555", "CL_UNORM_INT_101010", "CL_SIGNED_INT8",
      "CL_SIGNED_INT16",    "CL_SIGNED_INT32",    "CL_UNSIGNED_INT8",   "CL_UNSIGNED_INT16",
      "CL_UNSIGNED_INT32",  "CL_HALF_FLOAT",      "CL_FLOAT",           "CL_UNORM_INT24"};
  if (type < 0x10D0 || type > 0x10DF) return "UNKNOWN";
  return kNames[type - 0x10D0];
}

// Hands a driver object back through its release entry point, when the
// driver has one, and forgets it.
template <class Handle, class Release>
void ReleaseHandle(Handle& handle, Release release) {
  if (handle == nullptr) return;
  if (release != nullptr) release(handle);
  handle = nullptr;
}

// Bytes queried for each value type code.
constexpr size_t kTypeBytes[6] = {sizeof(cl_uint), sizeof(size_t), 3 * sizeof(size_t),
                                  sizeof(cl_ulong), sizeof(cl_bool), 512};

}  // namespace

// Success means just that the library opened; a missing entry point is not reported here but
// leaves its pointer null.
bool InitCLFuncs(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY);
  if (handle == nullptr) {
#if defined(EXPOFUSE_BUILD)
    const char* why = dlerror();
    std::puts(why != nullptr ? why : "");
#endif
    return false;
  }
  g_driver = handle;
  // Discards any error text still pending, so a later dlerror does not report an older failure.
  dlerror();
  ForEachEntryPoint(BindVisitor());
  return true;
}

bool ReleaseCLFuncs() {
  if (g_driver != nullptr) {
    dlclose(g_driver);
    g_driver = nullptr;
  }
  // After dlclose the old addresses would point into an unloaded library; setting them to null
  // makes the callers' checks work again.
  ForEachEntryPoint(ClearVisitor());
  return true;
}

// ---------------------------------------------------------------------------
// Device property table

#define FUSE_CL_INFO(id, type) {id, #id, type, {0}}

// Each row holds the property id, its printed name, a type code and the value bytes. The code
// selects the query size in kTypeBytes and the print format in PrintDeviceInfos: 0 a 32-bit
// number, 1 a size_t, 2 three size_t, 3 a 64-bit number, 4 a boolean, 5 text. The table is static,
// so a later Init of any engine overwrites the values.
OpenCLEngine::tagDeviceInfo OpenCLEngine::_device_infos[OpenCLEngine::kDeviceInfoCount] = {
    FUSE_CL_INFO(CL_DEVICE_PROFILE, 5),
    FUSE_CL_INFO(CL_DEVICE_VERSION, 5),
    FUSE_CL_INFO(CL_DEVICE_NAME, 5),
    FUSE_CL_INFO(CL_DEVICE_VENDOR, 5),
    FUSE_CL_INFO(CL_DRIVER_VERSION, 5),
    FUSE_CL_INFO(CL_DEVICE_PLATFORM, 3),
    FUSE_CL_INFO(CL_DEVICE_TYPE, 3),
    FUSE_CL_INFO(CL_DEVICE_OPENCL_C_VERSION, 5),
    FUSE_CL_INFO(CL_DEVICE_VENDOR_ID, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_COMPUTE_UNITS, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_WORK_GROUP_SIZE, 1),
    FUSE_CL_INFO(CL_DEVICE_MAX_WORK_ITEM_SIZES, 2),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, 0),
    FUSE_CL_INFO(CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_CLOCK_FREQUENCY, 0),
    FUSE_CL_INFO(CL_DEVICE_ADDRESS_BITS, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_READ_IMAGE_ARGS, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_WRITE_IMAGE_ARGS, 0),
    FUSE_CL_INFO(CL_DEVICE_MAX_MEM_ALLOC_SIZE, 3),
    FUSE_CL_INFO(CL_DEVICE_IMAGE2D_MAX_WIDTH, 0),
    FUSE_CL_INFO(CL_DEVICE_IMAGE2D_MAX_HEIGHT, 0),
    FUSE_CL_INFO(CL_DEVICE_IMAGE3D_MAX_DEPTH, 0),
    FUSE_CL_INFO(CL_DEVICE_IMAGE_SUPPORT, 4),
    FUSE_CL_INFO(CL_DEVICE_MAX_PARAMETER_SIZE, 1),
    FUSE_CL_INFO(CL_DEVICE_MAX_SAMPLERS, 0),
    FUSE_CL_INFO(CL_DEVICE_MEM_BASE_ADDR_ALIGN, 0),
    FUSE_CL_INFO(CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, 0),
    FUSE_CL_INFO(CL_DEVICE_SINGLE_FP_CONFIG, 3),
    FUSE_CL_INFO(CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, 3),
    FUSE_CL_INFO(CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, 0),
    FUSE_CL_INFO(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, 3),
    FUSE_CL_INFO(CL_DEVICE_GLOBAL_MEM_SIZE, 3),
    FUSE_CL_INFO(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, 3),
    FUSE_CL_INFO(CL_DEVICE_MAX_CONSTANT_ARGS, 0),
    FUSE_CL_INFO(CL_DEVICE_LOCAL_MEM_TYPE, 3),
    FUSE_CL_INFO(CL_DEVICE_LOCAL_MEM_SIZE, 3),
    FUSE_CL_INFO(CL_DEVICE_ERROR_CORRECTION_SUPPORT, 4),
    FUSE_CL_INFO(CL_DEVICE_PROFILING_TIMER_RESOLUTION, 1),
    FUSE_CL_INFO(CL_DEVICE_ENDIAN_LITTLE, 4),
    FUSE_CL_INFO(CL_DEVICE_AVAILABLE, 4),
    FUSE_CL_INFO(CL_DEVICE_COMPILER_AVAILABLE, 4),
    FUSE_CL_INFO(CL_DEVICE_EXECUTION_CAPABILITIES, 3),
    FUSE_CL_INFO(CL_DEVICE_QUEUE_PROPERTIES, 3),
    FUSE_CL_INFO(CL_DEVICE_HOST_UNIFIED_MEMORY, 4),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, 0),
    FUSE_CL_INFO(CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, 0),
    FUSE_CL_INFO(CL_DEVICE_EXTENSIONS, 5),
};

#undef FUSE_CL_INFO

// ---------------------------------------------------------------------------
// Platform selection

void OpenCLEngine::VendorSelection(int vendor, const char** platformName,
                                   cl_device_type* deviceType) {
  // Numbers 2 and 4 share a platform name and differ in device type, as do 5 and 6. Names must be
  // in capitals, since PlatformNameMatches folds only the driver's text.
  switch (vendor) {
    case 1: *platformName = "NVIDIA"; *deviceType = CL_DEVICE_TYPE_GPU; break;
    case 2: *platformName = "AMD"; *deviceType = CL_DEVICE_TYPE_GPU; break;
    case 3: *platformName = "MALI"; *deviceType = CL_DEVICE_TYPE_GPU; break;
    case 4: *platformName = "AMD"; *deviceType = CL_DEVICE_TYPE_CPU; break;
    case 5: *platformName = "INTEL"; *deviceType = CL_DEVICE_TYPE_CPU; break;
    case 6: *platformName = "INTEL"; *deviceType = CL_DEVICE_TYPE_GPU; break;
    case 7: *platformName = "QUALCOMM"; *deviceType = CL_DEVICE_TYPE_GPU; break;
    default: *platformName = ""; *deviceType = CL_DEVICE_TYPE_DEFAULT; break;
  }
}

bool OpenCLEngine::PlatformNameMatches(const char* name, size_t length, const char* vendorName) {
  const size_t want = std::strlen(vendorName);
  // A vendor name of length zero accepts any platform, so Init then takes the first one listed.
  if (want == 0) return true;
  if (length < want) return false;
  // Clearing bit 0x20 turns spaces into NUL, so the converted name is not a
  // C string: compare against every position of the returned bytes.
  for (size_t start = 0; start + want <= length; ++start) {
    // Masking turns 'a' (0x61) into 'A' (0x41) but also '1' (0x31) into 0x11, so a vendor name
    // containing a digit or a space would never match.
    size_t i = 0;
    while (i < want && (char)(name[start + i] & ~0x20) == vendorName[i]) ++i;
    if (i == want) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Engine

OpenCLEngine::OpenCLEngine()
    : m_bInitialized(false), m_nVendor(0), m_platform(nullptr), m_queue(nullptr),
      m_device(nullptr), m_context(nullptr), m_program(nullptr) {}

OpenCLEngine::~OpenCLEngine() { Release(); }

// Returns false in every case, so that a failing step can record its text and leave in one
// statement.
bool OpenCLEngine::Fail(const std::string& text) {
  m_strError = text;
  return false;
}

bool OpenCLEngine::Init(int vendor) {
  // Cleared first, so an Init that stops halfway leaves CompileSource and LoadBin refusing to run,
  // even if an earlier Init had succeeded. Objects made before the failure stay in the members
  // until Release.
  m_bInitialized = false;
  if (!InitCLFuncs("libOpenCL.so")) return Fail("OpenCL driver not found!!!");
  m_nVendor = vendor;

  cl_uint count = 0;
  if (f_clGetPlatformIDs == nullptr || f_clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS ||
      count == 0) {
    return Fail("No available platforms found!");
  }
#if defined(EXPOFUSE_BUILD)
  std::printf("Platform Num: %d\n", (int)count);
#endif
  std::vector<cl_platform_id> platforms(count);
  cl_uint got = 0;
  if (f_clGetPlatformIDs(count, platforms.data(), &got) != CL_SUCCESS || got == 0) {
    return Fail("Get platformID error!");
  }
  if (got < count) platforms.resize(got);

  const char* vendorName = "";
  cl_device_type deviceType = CL_DEVICE_TYPE_DEFAULT;
  VendorSelection(vendor, &vendorName, &deviceType);

  cl_platform_id chosen = nullptr;
  for (cl_platform_id platform : platforms) {
    char name[100] = {0};
    size_t length = 0;
    if (f_clGetPlatformInfo == nullptr ||
        f_clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name), name, &length) !=
            CL_SUCCESS) {
      return Fail("Get platformInfo error!");
    }
    // The length is cut to the buffer size because the name search uses it as its read limit.
    if (length > sizeof(name)) length = sizeof(name);
    if (PlatformNameMatches(name, length, vendorName)) {
      chosen = platform;
      break;
    }
  }
  if (chosen == nullptr) return Fail("Can not detect OpenCL platform!");
  m_platform = chosen;

  if (f_clGetDeviceIDs == nullptr ||
      f_clGetDeviceIDs(m_platform, deviceType, 1, &m_device, nullptr) != CL_SUCCESS) {
    return Fail("Get deviceIds error!");
  }

  cl_context_properties properties[3] = {(cl_context_properties)CL_CONTEXT_PLATFORM,
                                         (cl_context_properties)m_platform, 0};
  cl_int status = CL_SUCCESS;
  m_context = f_clCreateContext != nullptr
                  ? f_clCreateContext(properties, 1, &m_device, nullptr, nullptr, &status)
                  : nullptr;
  if (m_context == nullptr) return Fail("Create Context error");

  // The queue may run commands out of order, so kernels that need each other's results must be
  // tied together by the wait list and event of LaunchKernel, or by a clFinish between them.
  m_queue = f_clCreateCommandQueue != nullptr
                ? f_clCreateCommandQueue(m_context, m_device,
                                         CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &status)
                : nullptr;
  if (m_queue == nullptr) return Fail("Create Command Queue error");

  if (f_clGetDeviceInfo != nullptr) {
    for (tagDeviceInfo& info : _device_infos) {
      // The code indexes kTypeBytes, so a value outside its six entries has to be skipped.
      if (info.type < 0 || info.type > 5) continue;
      // The status is not checked: a property the driver refuses does not make Init fail.
      f_clGetDeviceInfo(m_device, info.id, kTypeBytes[info.type], info.value, nullptr);
    }
  }
  m_bInitialized = true;
  return true;
}

void OpenCLEngine::PrintDeviceInfos() {
  for (tagDeviceInfo& info : _device_infos) {
    const unsigned char* v = info.value;
    switch (info.type) {
      case 0:
      case 4: {
        cl_uint x;
        // memcpy reads the value without assuming that the byte array is aligned for the type.
        std::memcpy(&x, v, sizeof(x));
        std::printf("%s: %d\n", info.name, (int)x);
        break;
      }
      case 1: {
        size_t x;
        std::memcpy(&x, v, sizeof(x));
        std::printf("%s: %d\n", info.name, (int)(unsigned int)x);
        break;
      }
      case 2: {
        size_t x[3];
        std::memcpy(x, v, sizeof(x));
        std::printf("%s: %d, %d, %d\n", info.name, (int)(unsigned int)x[0],
                    (int)(unsigned int)x[1], (int)(unsigned int)x[2]);
        break;
      }
      case 3: {
        cl_ulong x;
        std::memcpy(&x, v, sizeof(x));
        std::printf("%s: %llu\n", info.name, (unsigned long long)x);
        break;
      }
      case 5:
        info.value[sizeof(info.value) - 1] = 0;  // a driver text is not trusted to end
        std::printf("%s: %s\n", info.name, reinterpret_cast<const char*>(v));
        break;
      default:
        break;
    }
  }

  cl_bool images = CL_FALSE;
  if (f_clGetDeviceInfo != nullptr) {
    f_clGetDeviceInfo(m_device, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr);
  }
  if (images != 1) {
    std::puts("CL Image not supported");
    return;
  }
  cl_uint count = 0;
  // A missing entry point or a failing query becomes a count of 0, which returns below; the second
  // call therefore needs no null check of its own.
  if (f_clGetSupportedImageFormats == nullptr ||
      f_clGetSupportedImageFormats(m_context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr,
                                   &count) != CL_SUCCESS) {
    count = 0;
  }
  std::printf("CL Image supported: %d\n", (int)count);
  if (count == 0) return;
  std::vector<cl_image_format> formats(count);
  cl_uint got = 0;
  if (f_clGetSupportedImageFormats(m_context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, count,
                                   formats.data(), &got) != CL_SUCCESS) {
    return;
  }
  // Limits the loop to the entries the vector really has.
  if (got > count) got = count;
  for (cl_uint i = 0; i < got; ++i) {
    std::printf("(%s, %s)\n", ChannelOrderName(formats[i].image_channel_order),
                ChannelTypeName(formats[i].image_channel_data_type));
  }
}

// Reads the log from m_program, so the caller must have stored the failed program there first.
bool OpenCLEngine::BuildFailed(bool withLog) {
  std::string text = withLog ? "Build Programe Error!\n" : "Build Programe Error!";
  if (withLog && f_clGetProgramBuildInfo != nullptr) {
    size_t size = 0;
    if (f_clGetProgramBuildInfo(m_program, m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) ==
            CL_SUCCESS &&
        size > 0) {
      // One byte more than the log, all zero, ends the text even when the driver's log carries no
      // terminator.
      std::vector<char> log(size + 1, '\0');
      if (f_clGetProgramBuildInfo(m_program, m_device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                  nullptr) == CL_SUCCESS) {
        text += log.data();
      }
    }
  }
  return Fail(text);
}

// Replaces the kernel list with the program's kernels (and, for a loaded
// binary, enters them in the kernel table by function name). False when
// the kernels cannot be created.
bool OpenCLEngine::CreateKernelList(bool fillTable) {
  if (f_clCreateKernelsInProgram == nullptr) return false;
  cl_uint count = 0;
  if (f_clCreateKernelsInProgram(m_program, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
    return true;
  }
  // The old kernels go before the new ones are created, so if the next call fails the list is left
  // empty.
  ReleaseKernels();
  std::vector<cl_kernel> kernels(count, nullptr);
  if (f_clCreateKernelsInProgram(m_program, count, kernels.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  for (cl_kernel kernel : kernels) {
    m_kernels.push_back(kernel);
    if (!fillTable || f_clGetKernelInfo == nullptr) continue;
    char name[256] = {0};
    size_t length = 0;
    if (f_clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, &length) ==
        CL_SUCCESS) {
      name[sizeof(name) - 1] = '\0';
      // The table borrows the handle; m_kernels is the owner that ReleaseKernels walks.
      m_kernelTable[name] = kernel;
    }
  }
  return true;
}

bool OpenCLEngine::CompileSource(std::vector<std::string> files, std::string binaryPath) {
  std::puts("Start Compiling OpenCL kernels:");
  if (!m_bInitialized) return Fail("OpenCLEngine not initialized!");
  if (files.empty()) return Fail("No OpenCL source file!");

  std::vector<char*> sources;
  // The strings come from malloc in ReadWholeFile, so each way out of this function from here on
  // has to call this.
  auto freeSources = [&sources]() {
    for (char* s : sources) std::free(s);
    sources.clear();
  };
  for (const std::string& path : files) {
    char* data = nullptr;
    size_t size = 0;
    if (!ReadWholeFile(path, &data, &size)) {
      freeSources();
      return Fail("Open file " + path + "error!");
    }
    sources.push_back(data);
  }

  if (f_clCreateProgramWithSource == nullptr) {
    freeSources();
    return Fail("Create Programe With Source error!");
  }
  cl_int status = CL_SUCCESS;
  // All files become one program, in list order. With no length array the driver reads each string
  // up to its terminator, which is why ReadWholeFile appends one.
  cl_program program = f_clCreateProgramWithSource(
      m_context, (cl_uint)sources.size(), const_cast<const char**>(sources.data()), nullptr,
      &status);
#if defined(EXPOFUSE_BUILD)
  if (status != CL_SUCCESS) {
    freeSources();
    char text[64];
    std::snprintf(text, sizeof(text), "Create Program status %d\n", (int)status);
    return Fail(text);
  }
#endif
  if (program == nullptr) {
    freeSources();
    return Fail("Create Programe With Source error!");
  }
#if defined(EXPOFUSE_BUILD)
  std::puts("Create Program success");
#endif
  // The new program replaces the old one, which nothing can reach any more.
  ReleaseHandle(m_program, f_clReleaseProgram);
  // Stored before the build so that BuildFailed can fetch the log from it. A program that fails to
  // build stays here until it is replaced or released.
  m_program = program;

  if (f_clBuildProgram == nullptr ||
      f_clBuildProgram(m_program, 0, nullptr, nullptr, nullptr, nullptr) != CL_SUCCESS) {
#if defined(EXPOFUSE_BUILD)
    std::puts("Build Program Error");
#endif
    freeSources();
    return BuildFailed(true);
  }
#if defined(EXPOFUSE_BUILD)
  std::puts("Build Program success");
#endif

  CreateKernelList(false);  // a failure here leaves the old list and is not reported

  bool ok = true;
  if (!binaryPath.empty()) {
    size_t size = 0;
    unsigned char* binary = nullptr;
    // The context has one device, so a single size_t and a one-element pointer array are enough
    // for the two queries. The driver writes the binary into the buffer allocated between them.
    ok = f_clGetProgramInfo != nullptr &&
         f_clGetProgramInfo(m_program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr) ==
             CL_SUCCESS &&
         size > 0;
    if (ok) {
      binary = static_cast<unsigned char*>(std::malloc(size));
      unsigned char* binaries[1] = {binary};
      ok = binary != nullptr &&
           f_clGetProgramInfo(m_program, CL_PROGRAM_BINARIES, sizeof(binaries), binaries,
                              nullptr) == CL_SUCCESS;
    }
    if (ok) {
      // The cached binary replaces the old one only when written whole.
      fuse_files::WholeFileWriter out(binaryPath.c_str(), "wb");
      ok = out.get() != nullptr && std::fwrite(binary, 1, size, out.get()) == size && out.Commit();
    }
    std::free(binary);
    // No return here, as the sources still have to be freed. The new program and its kernels stay
    // in place even though the result is false.
    if (!ok) Fail("Save bin to " + binaryPath + " error!");
  }
  freeSources();
  return ok;
}

bool OpenCLEngine::CompileSource(std::string directory, std::string extension,
                                 std::string binaryPath) {
  (void)extension;  // only ".cl" files are taken
  std::vector<std::string> files;
  // A directory that cannot be opened leaves the list empty, which the file-list overload reports
  // as having no source file.
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The length test drops a file named just .cl; a name such as a.cl, with four characters, is
      // the shortest accepted.
      if (name.size() < 4 || name.compare(name.size() - 3, 3, ".cl") != 0) continue;
      std::puts(name.c_str());
      // readdir promises no particular order, so the sources must not depend on the order in which
      // they are joined.
      files.push_back(directory + "/" + name);
    }
    closedir(dir);
  }
  return CompileSource(files, binaryPath);
}

bool OpenCLEngine::LoadBin(std::string binaryPath) {
  std::printf("OpenCL bin file: %s\n", binaryPath.c_str());
  if (!m_bInitialized) return Fail("OpenCLEngine not initialized!");
  char* data = nullptr;
  size_t size = 0;
  // Read before the old program is released, so a missing file leaves the engine with the program
  // it had.
  if (!ReadWholeFile(binaryPath, &data, &size)) return Fail("Open file " + binaryPath + " error!");

  ReleaseHandle(m_program, f_clReleaseProgram);
  if (f_clCreateProgramWithBinary != nullptr) {
    const unsigned char* binary = reinterpret_cast<const unsigned char*>(data);
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    m_program = f_clCreateProgramWithBinary(m_context, 1, &m_device, &size, &binary,
                                            &binaryStatus, &status);
  }
  std::free(data);
  if (m_program == nullptr) return Fail("Create Programe With Binary error!");

  // A program made from a binary also needs the build step before kernels can be created from it.
  if (f_clBuildProgram == nullptr ||
      f_clBuildProgram(m_program, 0, nullptr, nullptr, nullptr, nullptr) != CL_SUCCESS) {
    return BuildFailed(false);
  }
  if (!CreateKernelList(true)) return Fail("Create Kernels Error!");
  return true;
}

cl_kernel OpenCLEngine::FindKernel(std::string name) {
  if (f_clGetKernelInfo == nullptr) return nullptr;
  // Names are asked from the driver on each call and the first match wins. The returned kernel
  // stays owned by the engine, so callers must not release it.
  for (cl_kernel kernel : m_kernels) {
    char buffer[256];
    size_t length = 0;
    if (f_clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(buffer), buffer, &length) !=
        CL_SUCCESS) {
      continue;
    }
    // length includes the terminator, while strnlen counts the characters before it and stays
    // within the buffer even if there is none. Comparing lengths first keeps blur from matching
    // blur2.
    size_t n = strnlen(buffer, length < sizeof(buffer) ? length : sizeof(buffer));
    if (n == name.size() && std::memcmp(buffer, name.data(), n) == 0) return kernel;
  }
  return nullptr;
}

std::string OpenCLEngine::GetModulePath() {
  char buffer[512];
  // readlink adds no terminator, so the byte count n sets the string's length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, (size_t)n);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeps the slash: /opt/tool/app gives /opt/tool/, ready for a file name to be appended.
  return path.substr(0, slash + 1);
}

void OpenCLEngine::ReleaseKernels() {
  for (cl_kernel kernel : m_kernels) {
    if (kernel != nullptr && f_clReleaseKernel != nullptr) f_clReleaseKernel(kernel);
  }
  m_kernels.clear();
  // The table holds the same kernels: drop it with them so that no released
  // kernel can be found there.
  m_kernelTable.clear();
}

// The release entry points must still be bound while the objects are handed back, so
// ReleaseCLFuncs comes last. Handles are cleared as they go, so the destructor finds nothing left
// to release after an explicit call.
bool OpenCLEngine::Release() {
  ReleaseHandle(m_queue, f_clReleaseCommandQueue);
  ReleaseKernels();
  ReleaseHandle(m_program, f_clReleaseProgram);
  ReleaseHandle(m_context, f_clReleaseContext);
  m_bInitialized = false;
  // Memory objects created by callers have to be released before this, as f_clReleaseMemObject is
  // null afterwards.
  ReleaseCLFuncs();
  return true;
}

// ---------------------------------------------------------------------------
// Library globals

OpenCLEngine _cl_engine;
bool _bOpenCLInitilized = false;
cl_command_queue _queue = nullptr;
cl_context _context = nullptr;
cl_device_id _device = nullptr;
cl_platform_id _platform = nullptr;
cl_program _program = nullptr;

bool InitCL(std::string binaryPath, int vendor) {
  // Every failed step prints the engine's error text.
  auto failed = []() {
    std::printf("Error: %s\n", _cl_engine.GetErrorText().c_str());
    return false;
  };
  if (!_cl_engine.Init(vendor)) return failed();
  // Plain copies without a reference of their own, which is why ReleaseCL clears them once the
  // engine has let go.
  _queue = _cl_engine.m_queue;
  _context = _cl_engine.m_context;
  _device = _cl_engine.m_device;
#if defined(EXPOFUSE_BUILD)
  // The compile writes its binary to binaryPath and LoadBin then reads it back, so either
  // configuration ends up running the loaded binary.
  if (!_cl_engine.CompileSource("./clKernel", "cl", binaryPath)) return failed();
  std::puts("Build OpenCL Source Success!");
#endif
  if (!_cl_engine.LoadBin(binaryPath)) return failed();
  // Set only after the binary has been loaded, not merely after Init.
  _bOpenCLInitilized = true;
  return true;
}

bool ReleaseCL() {
  _cl_engine.Release();
  _bOpenCLInitilized = false;
  // The engine's objects are gone; so are the copies.
  _queue = nullptr;
  _context = nullptr;
  _device = nullptr;
  return true;
}

bool InitCLMem(int, int) { return true; }
bool ReleaseCLMem() { return true; }

cl_int LaunchKernel(const std::string& name,
                    std::vector<std::pair<unsigned long, const void*>> arguments, dim3 global,
                    dim3 local, dim3 offset, unsigned int eventCount, cl_event const* waitList,
                    cl_event* event) {
  cl_kernel kernel = _cl_engine.FindKernel(name);
  // The status a driver gives a null kernel or queue, without asking one
  // that may not check.
  if (kernel == nullptr) return CL_INVALID_KERNEL;
  if (f_clSetKernelArg == nullptr || f_clEnqueueNDRangeKernel == nullptr) {
    return CL_INVALID_OPERATION;
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Arguments are set by position, so the vector must follow the kernel's parameter list; each
    // pair is a byte size and the address of the value. The driver copies the value, so the
    // address need stay valid only during the call. The settings stay on the shared kernel object,
    // so one kernel must not be launched from two threads at once.
    cl_int status = f_clSetKernelArg(kernel, (cl_uint)i, arguments[i].first, arguments[i].second);
    if (status != CL_SUCCESS) return status;
  }
  if (_queue == nullptr) return CL_INVALID_COMMAND_QUEUE;
  // The launch is always three-dimensional: a two-dimensional job passes 1 as its third global and
  // local size. The call queues the kernel without waiting for it; completion is seen through
  // event or a clFinish.
  return f_clEnqueueNDRangeKernel(_queue, kernel, 3, offset.v, global.v, local.v, eventCount,
                                  waitList, event);
}
