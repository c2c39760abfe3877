#include "control/driver.h"

// The driver's steps are filled in as the subsystems land.
int run_sarn(int, char**) { return 0; }
