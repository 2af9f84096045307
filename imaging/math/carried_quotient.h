// Quotients of a run of samples (one image row) rounded with the remainder
// of the samples before them carried on: the run's sum stays within half a
// step of the exact one, whatever the gain. Detail samples are small
// differences, most of them a step or two; rounded one by one, a gain of 1.4
// leaves every step of 1 as it was and a gain of 0.6 turns every 2 into 1,
// so the detail would not follow the gain the rest of the picture takes.
#ifndef FUSE_IMAGING_MATH_CARRIED_QUOTIENT_H_
#define FUSE_IMAGING_MATH_CARRIED_QUOTIENT_H_

namespace fuse {

class CarriedQuotient {
 public:
  // num / den (den > 0) to the nearest whole number, the remainder left by
  // the earlier calls added first.
  long long operator()(long long num, long long den) {
    const long long a = num + rest_;
    const long long t = a + den / 2;
    const long long q = t >= 0 ? t / den : -((-t + den - 1) / den);  // floor
    rest_ = a - q * den;
    return q;
  }

 private:
  long long rest_ = 0;
};

}  // namespace fuse

#endif  // FUSE_IMAGING_MATH_CARRIED_QUOTIENT_H_
