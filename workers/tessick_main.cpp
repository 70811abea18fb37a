/*
 * Hands the command line to run_tessick and exits with its status.
 */
#include "encoder_worker.h"

int main(int argc, char** argv) { return korvane::run_tessick(argc, argv); }
