// libFuzzer target: reads the input as a program file and lists it.
#include <cstdio>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zq::fuzz::installFailureSeam();
  // What the program writes on standard output is of no interest here.
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zq::fuzz::loadAndList(data, size);
  return 0;
}
