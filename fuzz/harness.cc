#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>

#include "execution/driver.h"
#include "image/listing.h"
#include "image/loader.h"
#include "machine/failure.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq::fuzz {

namespace {

// Thrown by the failure seam: the input was rejected, as it may be.
struct Rejected {};

constexpr int cyclesPerInput = 3;

void requireInside(long value, long size) {
  if (value < 0 || value >= size) {
    std::abort();
  }
}

// The promise of a successful load, checked from the table itself.
void checkLoadedProgram() {
  requireInside(addressOfA, memorySize);
  requireInside(addressOfXosc, memorySize);
  for (const Instruction& in : program) {
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      continue;
    }
    const std::uint16_t names[] = {in.name1, in.name2, in.name3};
    for (int f = 0; f < 3; ++f) {
      switch (info->fields[f]) {
        case FieldUse::bitAddress:
        case FieldUse::int16Address:
          requireInside(names[f], memorySize);
          break;
        case FieldUse::jumpTarget:
          requireInside(names[f], programSize);
          break;
        case FieldUse::unused:
          break;
      }
    }
  }
}

void noPause() {}

}  // namespace

void installFailureSeam() {
  setFailureHandler([](const char*) { throw Rejected{}; });
}

bool loadBytes(const std::uint8_t* data, std::size_t size) {
  // An empty memory stream cannot be opened everywhere; an empty file reads the same.
  std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                             : std::fopen("/dev/null", "rb");
  if (file == nullptr) {
    std::abort();
  }
  bool loaded = true;
  try {
    loadProgramFrom(file);
  } catch (const Rejected&) {
    loaded = false;
  }
  std::fclose(file);
  if (loaded) {
    checkLoadedProgram();
  }
  return loaded;
}

void loadAndList(const std::uint8_t* data, std::size_t size) {
  if (!loadBytes(data, size)) {
    return;
  }
  try {
    listProgram();
  } catch (const Rejected&) {
    // An instruction the listing does not know.
  }
}

void loadAndRun(const std::uint8_t* data, std::size_t size) {
  if (!loadBytes(data, size)) {
    return;
  }
  try {
    runScan(cyclesPerInput, writeStatusLine, noPause);
  } catch (const Rejected&) {
    // A pass that did not end.
  }
}

}  // namespace zq::fuzz
