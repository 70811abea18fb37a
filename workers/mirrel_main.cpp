/*
 * Hands the command line to run_mirrel and exits with its status.
 */
#include "decoder_worker.h"

int main(int argc, char** argv) { return korvane::run_mirrel(argc, argv); }
