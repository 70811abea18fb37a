#include "decoder_worker.h"

int main(int argc, char** argv) { return run_mirrel(argc, argv); }
