/*
 * The program's entry point: runs haltex with its texts going to standard output.
 */
#include "haltex/haltex.h"

#include <cstdio>

int main(int argc, char** argv) {
    return haltex::run(argc, argv, stdout);
}
