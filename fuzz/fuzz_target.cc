// A libFuzzer target. The build compiles it once per target, naming in ZQ_FUZZ_ENTRY what the
// target does with an input: loadBytes, loadAndList, loadAndRun, checkAgainstLoad,
// loadAndAssembleSource, assembleAndReassemble, answerModbusStream, decodeRetainBytes or
// compileStructuredTextSource (see harness.h).
#include <cstdio>

#include "fuzz/harness.h"

#if !defined(ZQ_FUZZ_ENTRY)
// Built without a name (as the static checks see it): the target that exercises the most.
#define ZQ_FUZZ_ENTRY loadAndRun
#endif

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  zq::fuzz::installFailureSeam();
  // What the program writes on standard output is of no interest here.
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(zq::fuzz::ZQ_FUZZ_ENTRY(data, size));
  return 0;
}
