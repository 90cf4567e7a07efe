// zqserve: runs one program file as a long-running controller.
#include "tools/zqserve/command.h"

int main(int argc, char* argv[]) { return zq::serveMain(argc, argv); }
