// The run driver: set-up, search, result and report, in that order.
#pragma once

// The whole program; returns the exit status of a completed run (0).
int run_sarn(int argc, char** argv);
