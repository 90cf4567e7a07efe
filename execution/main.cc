// zqrun: runs one program file for cycleCount cycles of cyclePause each.
#include "execution/driver.h"

int main(int argc, char* argv[]) { return zq::runMain(argc, argv, zq::pauseCycle); }
