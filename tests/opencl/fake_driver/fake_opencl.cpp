// A recorded OpenCL driver for the engine's selection tests: it reports the
// platforms a test sets (names and the device types each offers), records
// what the engine asks of it, and has only the entry points platform and
// device selection need, so every other pointer of the engine stays null.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstring>

namespace {

// Plain data only: the library must stay unloadable, so that a test can
// see whether the engine closed it.
struct Platform {
  // Kept NUL-terminated, since clGetPlatformInfo takes its strlen: the buffer is zeroed and at
  // most 127 characters are copied in, so a longer name is cut.
  char name[128];
  bool failInfo;
  // A bit mask, so one platform can offer several types. Zero means it has no device, and
  // clGetDeviceIDs then finds nothing, even for the default type.
  cl_device_type types;
};

// One index serves this table and both tag arrays, so the three sizes and the 16 in PlatformIndex
// and fake_cl_set_platforms must change together. Only the first g_count entries are valid.
Platform g_platforms[16];
int g_count = 0;
// The tags are never read or written. Their addresses serve as handles, and an address's distance
// from the array's start is the platform's index.
char g_platformTags[16];
char g_deviceTags[16];
char g_context;
char g_queue;
// Stays -1 until clGetDeviceIDs is called with a valid platform.
int g_chosen = -1;
cl_device_type g_requestedType = 0;
cl_context_properties g_contextPlatform = 0;
cl_command_queue_properties g_queueProperties = 0;
int g_released = 0;

// Turns a handle back into its index: the address of g_platformTags[3] gives 3. A null handle or
// one from elsewhere gives -1. The result can still be at or above g_count, so callers check that
// too.
int PlatformIndex(cl_platform_id p) {
  const char* c = reinterpret_cast<const char*>(p);
  if (c < g_platformTags || c >= g_platformTags + 16) return -1;
  return (int)(c - g_platformTags);
}

}  // namespace

extern "C" {

// Test control. A null name makes clGetPlatformInfo fail for that platform.
__attribute__((visibility("default"))) void fake_cl_set_platforms(const char* const* names,
                                                                  const cl_device_type* types,
                                                                  int count) {
  g_count = 0;
  // Platforms beyond the sixteenth are dropped without an error.
  for (int i = 0; i < count && i < 16; ++i) {
    Platform& p = g_platforms[g_count++];
    std::memset(p.name, 0, sizeof(p.name));
    if (names[i] != nullptr) std::strncpy(p.name, names[i], sizeof(p.name) - 1);
    p.failInfo = names[i] == nullptr;
    p.types = types[i];
  }
  // The record is cleared with the platforms, so whatever a test reads afterwards happened since
  // its last call here.
  g_chosen = -1;
  g_requestedType = 0;
  g_contextPlatform = 0;
  g_queueProperties = 0;
  g_released = 0;
}
__attribute__((visibility("default"))) int fake_cl_chosen_platform() { return g_chosen; }
__attribute__((visibility("default"))) cl_device_type fake_cl_requested_type() {
  return g_requestedType;
}
// Gives -1 while no context with a platform property has been requested, because the stored
// property is then zero.
__attribute__((visibility("default"))) int fake_cl_context_platform() {
  return PlatformIndex(reinterpret_cast<cl_platform_id>(g_contextPlatform));
}
__attribute__((visibility("default"))) cl_command_queue_properties fake_cl_queue_properties() {
  return g_queueProperties;
}
__attribute__((visibility("default"))) int fake_cl_released() { return g_released; }

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                                 cl_uint* num_platforms) {
  cl_uint n = (cl_uint)g_count;
  // The full count is reported whatever num_entries is, so a caller can ask for the count first
  // and then fetch that many handles.
  if (num_platforms != nullptr) *num_platforms = n;
  if (platforms != nullptr) {
    for (cl_uint i = 0; i < n && i < num_entries; ++i)
      platforms[i] = reinterpret_cast<cl_platform_id>(&g_platformTags[i]);
  }
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform,
                                                  cl_platform_info param_name,
                                                  size_t param_value_size, void* param_value,
                                                  size_t* param_value_size_ret) {
  int i = PlatformIndex(platform);
  if (i < 0 || i >= g_count || g_platforms[i].failInfo) return CL_INVALID_PLATFORM;
  if (param_name != CL_PLATFORM_NAME) return CL_INVALID_VALUE;
  const char* name = g_platforms[i].name;
  // The size includes the terminating NUL: "ARM Mali" has 8 characters and reports 9.
  size_t size = std::strlen(name) + 1;
  if (param_value_size_ret != nullptr) *param_value_size_ret = size;
  if (param_value != nullptr) {
    // The needed size has already been stored by now, so a caller whose buffer is too small still
    // learns it.
    if (param_value_size < size) return CL_INVALID_VALUE;
    std::memcpy(param_value, name, size);
  }
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type type,
                                               cl_uint num_entries, cl_device_id* devices,
                                               cl_uint* num_devices) {
  int i = PlatformIndex(platform);
  if (i < 0 || i >= g_count) return CL_INVALID_PLATFORM;
  // Recorded before the type is checked, so a request that ends in CL_DEVICE_NOT_FOUND still shows
  // which platform and type the engine asked for.
  g_chosen = i;
  g_requestedType = type;
  cl_device_type offered = g_platforms[i].types;
  // CL_DEVICE_TYPE_DEFAULT is a bit of its own that the tests' platforms don't list, so a plain
  // mask test would refuse it. Any device satisfies it instead. For other types one shared bit is
  // enough: a platform offering GPU and CPU answers a request for either.
  bool found = type == CL_DEVICE_TYPE_DEFAULT ? offered != 0 : (offered & type) != 0;
  if (!found) return CL_DEVICE_NOT_FOUND;
  if (num_devices != nullptr) *num_devices = 1;
  if (devices != nullptr && num_entries > 0)
    devices[0] = reinterpret_cast<cl_device_id>(&g_deviceTags[i]);
  return CL_SUCCESS;
}

CL_API_ENTRY cl_context CL_API_CALL clCreateContext(
    const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
    void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*, cl_int* errcode_ret) {
  // The list is read as one key, its value and a closing zero. A list with further pairs is not
  // recorded, and fake_cl_context_platform keeps its earlier answer.
  if (properties != nullptr && properties[0] == CL_CONTEXT_PLATFORM && properties[2] == 0)
    g_contextPlatform = properties[1];
  if (num_devices != 1 || devices == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_VALUE;
    return nullptr;
  }
  if (errcode_ret != nullptr) *errcode_ret = CL_SUCCESS;
  return reinterpret_cast<cl_context>(&g_context);
}

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context, cl_device_id,
                                                               cl_command_queue_properties props,
                                                               cl_int* errcode_ret) {
  g_queueProperties = props;
  if (errcode_ret != nullptr) *errcode_ret = CL_SUCCESS;
  return reinterpret_cast<cl_command_queue>(&g_queue);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id, cl_device_info param_name,
                                                size_t param_value_size, void* param_value,
                                                size_t* param_value_size_ret) {
  if (param_name == CL_DEVICE_NAME) {
    const char name[] = "Recorded GPU";
    // sizeof counts the NUL, so the caller needs room for 13 bytes.
    if (param_value_size < sizeof(name)) return CL_INVALID_VALUE;
    std::memcpy(param_value, name, sizeof(name));
    if (param_value_size_ret != nullptr) *param_value_size_ret = sizeof(name);
    return CL_SUCCESS;
  }
  if (param_name == CL_DEVICE_IMAGE_SUPPORT && param_value_size >= sizeof(cl_bool)) {
    cl_bool yes = CL_TRUE;
    std::memcpy(param_value, &yes, sizeof(yes));
    return CL_SUCCESS;
  }
  // Other properties are refused, which lets a test see what the engine prints for a device that
  // doesn't answer.
  return CL_INVALID_VALUE;
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue) {
  // Queue and context share one counter, so a complete release of one engine adds 2.
  ++g_released;
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context) {
  ++g_released;
  return CL_SUCCESS;
}

}  // extern "C"
