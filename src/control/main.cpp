#include "control/driver.h"

int main(int argc, char** argv) { return run_sarn(argc, argv); }
