#include "transcoder.h"

int main(int argc, char** argv) { return run_lintvale(argc, argv); }
