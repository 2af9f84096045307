// The only way engine code reaches NEON: the compiler's <arm_neon.h> on ARM,
// SIMDe's portable NEON (with the native vXXX names) everywhere else.
#pragma once

#if defined(__ARM_NEON) || defined(__aarch64__)
#include <arm_neon.h>
#define FUSE_NATIVE_NEON 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define FUSE_NATIVE_NEON 0
#endif
