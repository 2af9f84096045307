// Include once per test program that asks for impossible scratch sizes:
// under AddressSanitizer such requests then return null (as they do from
// the ordinary heap) instead of ending the program.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FUSE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUSE_TEST_ASAN 1
#endif
#endif

#if defined(FUSE_TEST_ASAN)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
