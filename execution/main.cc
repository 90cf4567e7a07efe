// zqrun: runs one program file for 1000 cycles of 10 ms.
#include "execution/driver.h"

int main(int argc, char* argv[]) { return zq::runMain(argc, argv, zq::pauseCycle); }
