// SpinUntil: a short busy wait for a condition another thread is about to make true.
#ifndef PLATFORM_SPIN_WAIT_H_
#define PLATFORM_SPIN_WAIT_H_

#include <chrono>

namespace platform {

// Tells the processor this is a spin loop (saves power, yields to a sibling
// hyper-thread).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Checks `ready` until it returns true or `limit` has passed; returns its
// last answer. Cheaper than sleeping when the wait is shorter than waking a
// sleeping thread would take.
template <typename Ready>
bool SpinUntil(Ready ready, std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    for (int i = 0; i < 64; ++i) CpuRelax();
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
  return true;
}

}  // namespace platform

#endif  // PLATFORM_SPIN_WAIT_H_
