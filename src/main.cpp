#include "lib/run.h"

int main(int argc, char** argv) { return ostrel::run(argc, argv); }
