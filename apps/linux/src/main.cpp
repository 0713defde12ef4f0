// Program entry.
#include <cstdio>
#include <cstring>

#include "build_config.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("nimbet %s\n", NIMBET_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "nimbet: the window is not built yet; only --version is available\n");
  return 1;
}
