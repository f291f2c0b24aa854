// Writes one key of a settings file over and over, switching between two
// values, and reports each finished write with one byte on stdout; runs until
// it is killed. The crash test kills it in the middle of a write.
#include <unistd.h>

#include <string>

#include "local/profile.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string file = argv[1];
  const std::string values[2] = {argv[2], argv[3]};
  for (unsigned i = 0;; ++i) {
    if (!local::WriteProfileString(file, "Game", "k", values[i % 2]).ok()) return 1;
    if (write(1, "w", 1) != 1) return 1;
  }
}
