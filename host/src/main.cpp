/*
 * Hands the command line to `velmar::run`, which does everything else.
 */
#include "lib.h"

int main(int argc, char** argv) { velmar::run(argc, argv); }
