// ovidra-preview PATH: the first picture of a local file, for the program (preview_worker.h).
#include <cstdio>
#include <string>

#include "host/preview_worker.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  return ovidra::coreovra::run_preview_worker(argv[1], stdout);
}
