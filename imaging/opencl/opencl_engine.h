// OpenCL engine: opens the system's OpenCL driver ("libOpenCL.so") at run
// time, binds the entry points the library uses into exported f_cl* pointers,
// picks a platform and device by a vendor code, creates a context and an
// out-of-order command queue, builds a program from ".cl" sources (optionally
// saving its binary) or loads a saved program binary, and finds and launches
// the program's kernels by function name.
//
// Nothing links against an OpenCL library: every call goes through a pointer
// that is null until InitCLFuncs binds it. A driver that lacks an entry point
// (a 1.1 driver has no clCreateImage) leaves that pointer null; each step of
// the engine checks the pointers it is about to call and fails that step
// instead of calling through null.
//
// Calling order: InitCL (or Init followed by CompileSource or LoadBin), any
// number of LaunchKernel calls, then ReleaseCL. Nothing here is locked; one
// thread sets the engine up, uses it and releases it.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Entry points bound from the driver, null until bound.
extern decltype(&clGetDeviceInfo) f_clGetDeviceInfo;
extern decltype(&clGetPlatformIDs) f_clGetPlatformIDs;
extern decltype(&clGetPlatformInfo) f_clGetPlatformInfo;
extern decltype(&clGetDeviceIDs) f_clGetDeviceIDs;
extern decltype(&clCreateContext) f_clCreateContext;
extern decltype(&clCreateCommandQueue) f_clCreateCommandQueue;
extern decltype(&clGetSupportedImageFormats) f_clGetSupportedImageFormats;
extern decltype(&clReleaseKernel) f_clReleaseKernel;
extern decltype(&clReleaseCommandQueue) f_clReleaseCommandQueue;
extern decltype(&clReleaseProgram) f_clReleaseProgram;
extern decltype(&clReleaseContext) f_clReleaseContext;
extern decltype(&clGetKernelInfo) f_clGetKernelInfo;
extern decltype(&clCreateProgramWithBinary) f_clCreateProgramWithBinary;
extern decltype(&clCreateKernelsInProgram) f_clCreateKernelsInProgram;
extern decltype(&clCreateProgramWithSource) f_clCreateProgramWithSource;
extern decltype(&clBuildProgram) f_clBuildProgram;
extern decltype(&clGetProgramInfo) f_clGetProgramInfo;
extern decltype(&clGetProgramBuildInfo) f_clGetProgramBuildInfo;
extern decltype(&clSetKernelArg) f_clSetKernelArg;
extern decltype(&clEnqueueNDRangeKernel) f_clEnqueueNDRangeKernel;
extern decltype(&clCreateImage) f_clCreateImage;
extern decltype(&clCreateBuffer) f_clCreateBuffer;
extern decltype(&clReleaseMemObject) f_clReleaseMemObject;
extern decltype(&clEnqueueReadImage) f_clEnqueueReadImage;
extern decltype(&clEnqueueWriteImage) f_clEnqueueWriteImage;
extern decltype(&clEnqueueWriteBuffer) f_clEnqueueWriteBuffer;
extern decltype(&clEnqueueMapImage) f_clEnqueueMapImage;
extern decltype(&clEnqueueUnmapMemObject) f_clEnqueueUnmapMemObject;
extern decltype(&clFinish) f_clFinish;
extern decltype(&clFlush) f_clFlush;
extern decltype(&clWaitForEvents) f_clWaitForEvents;
#if defined(EXPOFUSE_BUILD)
// The HDR library also binds these.
extern decltype(&clCreateKernel) f_clCreateKernel;
extern decltype(&clEnqueueReadBuffer) f_clEnqueueReadBuffer;
extern decltype(&clEnqueueCopyBuffer) f_clEnqueueCopyBuffer;
extern decltype(&clEnqueueMapBuffer) f_clEnqueueMapBuffer;
#endif

// Opens the driver library at `path` and binds every entry point it has.
// False only when the library cannot be opened; a missing symbol leaves its
// pointer null.
bool InitCLFuncs(const char* path);
// Closes the driver (once, however often it is called) and clears every
// pointer. True.
bool ReleaseCLFuncs();

// A three-dimensional size, handed to OpenCL as a three-element array.
struct dim3 {
  size_t v[3];
};

// The driver handle and the f_cl* pointers are process-wide: Release (and
// so the destructor) of any engine closes the driver for all of them. The
// library uses the one global engine _cl_engine.
class OpenCLEngine {
 public:
  // One recorded device property.
  struct tagDeviceInfo {
    cl_device_info id;
    char name[128];       // the OpenCL constant's name
    int type;             // value type code 0..5 (see the table)
    unsigned char value[512];
  };
  static constexpr int kDeviceInfoCount = 58;
  static tagDeviceInfo _device_infos[kDeviceInfoCount];

  // Vendor codes of Init: 1 NVIDIA GPU, 2 AMD GPU, 3 Mali GPU, 4 AMD CPU,
  // 5 Intel CPU, 6 Intel GPU, 7 Qualcomm GPU; any other code takes the first
  // platform and the default device type.
  // The platform name a vendor code needs (upper case; empty for "any") and
  // the device type it asks for.
  static void VendorSelection(int vendor, const char** platformName, cl_device_type* deviceType);
  // Whether a platform name answers a vendor name: the name's bytes, with
  // bit 0x20 of each cleared (lower-case letters become capitals, spaces
  // become NUL), contain the vendor name anywhere within the `length` bytes
  // the driver returned. An empty vendor name matches every platform.
  static bool PlatformNameMatches(const char* name, size_t length, const char* vendorName);

  OpenCLEngine();
  ~OpenCLEngine();
  OpenCLEngine(const OpenCLEngine&) = delete;
  OpenCLEngine& operator=(const OpenCLEngine&) = delete;

  // Opens the driver, selects platform and device, creates context and
  // queue and records the device properties.
  bool Init(int vendor);
  // Prints the recorded properties and the supported 2D image formats.
  void PrintDeviceInfos();
  // Builds a program from the source files (kernels replace the kernel list)
  // and, when binaryPath is not empty, saves the program binary there.
  bool CompileSource(std::vector<std::string> files, std::string binaryPath);
  // The same with every "*.cl" file of a directory; extension is not used.
  bool CompileSource(std::string directory, std::string extension, std::string binaryPath);
  // Loads and builds a saved program binary; its kernels fill the kernel list
  // and the kernel table.
  bool LoadBin(std::string binaryPath);
  // First kernel of the list whose function name is `name`, or null.
  cl_kernel FindKernel(std::string name);
  // Directory of the running executable, ending in "/" (empty when unknown).
  std::string GetModulePath();
  // Releases every kernel of the list and empties the list and the table.
  void ReleaseKernels();
  // Releases queue, kernels, program and context and closes the driver.
  bool Release();

  const std::string& GetErrorText() const { return m_strError; }

  bool m_bInitialized;
  std::string m_strError;    // message of the last failure
  int m_nVendor;
  cl_platform_id m_platform;
  cl_command_queue m_queue;
  cl_device_id m_device;
  cl_context m_context;
  cl_program m_program;
  std::vector<cl_kernel> m_kernels;
  std::map<std::string, cl_kernel> m_kernelTable;  // filled by LoadBin

 private:
  bool Fail(const std::string& text);
  bool BuildFailed(bool withLog);
  bool CreateKernelList(bool fillTable);
};

extern OpenCLEngine _cl_engine;
extern bool _bOpenCLInitilized;
extern cl_command_queue _queue;
extern cl_context _context;
extern cl_device_id _device;
extern cl_platform_id _platform;  // left null by this library
extern cl_program _program;       // left null by this library

// Init(vendor) and LoadBin(binaryPath) on the global engine (the HDR library
// first builds "./clKernel"); prints "Error: %s\n" on failure.
bool InitCL(std::string binaryPath, int vendor);
bool ReleaseCL();
bool InitCLMem(int, int);
bool ReleaseCLMem();
// Sets the arguments (size, address) of the named kernel in order and
// enqueues it on the global queue over three dimensions. Returns the first
// failing status, or that of the enqueue.
cl_int LaunchKernel(const std::string& name, std::vector<std::pair<unsigned long, const void*>> arguments,
                    dim3 global, dim3 local, dim3 offset, unsigned int eventCount,
                    cl_event const* waitList, cl_event* event);
