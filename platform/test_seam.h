// ScopedTestSeam: a test seam's value put in place for one scope, and the one
// it replaced put back at the scope's end, also when a failed assertion ends
// the test early.
#ifndef PLATFORM_TEST_SEAM_H_
#define PLATFORM_TEST_SEAM_H_

#include <functional>
#include <utility>

namespace platform {

template <class T>
class ScopedTestSeam {
 public:
  ScopedTestSeam(const ScopedTestSeam&) = delete;
  ScopedTestSeam& operator=(const ScopedTestSeam&) = delete;

 protected:
  // `exchange` puts its argument in place and returns the value it replaced.
  using Exchange = std::function<T(T)>;
  ScopedTestSeam(Exchange exchange, T value)
      : exchange_(std::move(exchange)), previous_(exchange_(std::move(value))) {}
  ~ScopedTestSeam() { exchange_(std::move(previous_)); }

 private:
  Exchange exchange_;
  T previous_;
};

}  // namespace platform

#endif  // PLATFORM_TEST_SEAM_H_
