// zqlist: prints the listing of one program file.
#include <optional>
#include <string>
#include <vector>

#include "image/listing.h"
#include "image/loader.h"
#include "tools/command_line.h"
#include "tools/output.h"

int main(int argc, char* argv[]) {
  zq::CommandLine commandLine("zqlist", "FILE.int",
                              "Loads FILE.int as zqrun does and prints its instruction table, one "
                              "line per entry,\nin the notation of the memories.\n");
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "program file");
  // A status from parse() ends the run at once, so paths[0] is read only when it returned none.
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  // The two calls share no argument here: the program must be loaded before it can be listed.
  zq::loadProgram(paths[0].c_str());
  zq::listProgram();
  zq::checkOutput("zqlist", stdout, true);
  return 0;
}
