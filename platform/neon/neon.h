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

// AArch64 operations the installed SIMDe lacks, lane by lane (the compiler
// turns them into one vector instruction where it has one).
#if !defined(vdivq_f64)
inline simde_float64x2_t fuse_vdivq_f64(simde_float64x2_t a, simde_float64x2_t b) {
  simde_float64x2_private a_ = simde_float64x2_to_private(a), b_ = simde_float64x2_to_private(b), r_;
  for (int i = 0; i < 2; ++i) r_.values[i] = a_.values[i] / b_.values[i];
  return simde_float64x2_from_private(r_);
}
#define vdivq_f64(a, b) fuse_vdivq_f64((a), (b))
#endif
#if !defined(vsqrtq_f64)
inline simde_float64x2_t fuse_vsqrtq_f64(simde_float64x2_t a) {
#if defined(SIMDE_X86_SSE2_NATIVE)
  return simde_float64x2_from_m128d(_mm_sqrt_pd(simde_float64x2_to_m128d(a)));
#else
  simde_float64x2_private a_ = simde_float64x2_to_private(a), r_;
  for (int i = 0; i < 2; ++i) r_.values[i] = __builtin_sqrt(a_.values[i]);
  return simde_float64x2_from_private(r_);
#endif
}
#define vsqrtq_f64(a) fuse_vsqrtq_f64((a))
#endif
#if !defined(vcvt_high_f64_f32)
#define vcvt_high_f64_f32(a) vcvt_f64_f32(vget_high_f32(a))
#endif
#endif
