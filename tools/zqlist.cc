// zqlist: prints the listing of one program file.
#include "execution/driver.h"
#include "image/listing.h"
#include "image/loader.h"

int main(int argc, char* argv[]) {
  if (!zq::commandLineIsValid(argc, argv, "zqlist")) {
    return -1;
  }
  zq::loadProgram(argv[1]);
  zq::listProgram();
  return 0;
}
