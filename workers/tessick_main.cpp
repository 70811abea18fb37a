#include "encoder_worker.h"

int main(int argc, char** argv) { return run_tessick(argc, argv); }
