#include "imaging/registration/omp_thread_num.h"

// Four threads until the engine's Init sets its own value.
int OMP_thread_num = 4;
