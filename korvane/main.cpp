/*
 * Hands the command line to run_korvane and exits with its result.
 */
#include "startup.h"

int main(int argc, char** argv) { return run_korvane(argc, argv); }
