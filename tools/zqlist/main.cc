// zqlist: prints the listing of one program file, or the file as source for zqasm.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "image/listing.h"
#include "image/loader.h"
#include "notation/source_listing.h"
#include "streams/sink.h"

// Loads one program and writes it in one of two forms, source or instruction table; each early
// return ends the process with that step's status.
int main(int argc, char* argv[]) {
  zq::CommandLine commandLine("zqlist", "[--source] FILE.int",
                              "Loads FILE.int as zqrun does and prints its instruction table, one "
                              "line per entry,\nin the notation of the memories.\n");
  bool source = false;
  commandLine.flag("--source", source,
                   "print the whole file as source that zqasm assembles back:\nevery entry, "
                   "labels at jump targets, the interface lines and the names");
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "program file");
  // The flag and the file list are tied to their variables before this call, so `source` and
  // `paths` are read only after it.
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  const zq::ProgramRead read = zq::readToolProgram(paths[0]);
  if (!read.program) {
    return zq::endWithFailure(read.message);
  }
  // A reference into `read`, which therefore has to live until the output is written.
  const zq::Program& program = *read.program;
  zq::CheckedOutput out("zqlist", stdout);
  if (source) {
    out.write(zq::programSource(program));
  } else {
    zq::listProgram(program, out);
  }
  // Checked before returning 0, so that output which could not be written does not pass for
  // success.
  if (const std::string failure = out.finish(); !failure.empty()) {
    return zq::endWithFailure(failure);
  }
  return 0;
}
