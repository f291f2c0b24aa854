// Runs the fuzz target over the files named on the command line, in the
// ordinary build (no libFuzzer). First makes sure the guard does catch a file
// created beside the destination, by path and relative to a folder
// descriptor, so a passing run means something.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::string ZipFuzzRoot();
void ZipFuzzArmed(void (*fn)());

namespace {

std::string g_root;

bool Aborts(void (*stray)()) {
  pid_t child = fork();
  if (child == 0) {
    ZipFuzzArmed(stray);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

bool GuardCatchesAStray() {
  g_root = ZipFuzzRoot();
  return Aborts([] { open((g_root + "/out/dest/../stray").c_str(), O_WRONLY | O_CREAT, 0600); }) &&
         Aborts([] {
           int out = open((g_root + "/out").c_str(), O_RDONLY | O_DIRECTORY);
           openat(out, "stray", O_WRONLY | O_CREAT, 0600);
         }) &&
         Aborts([] {
           int out = open((g_root + "/out").c_str(), O_RDONLY | O_DIRECTORY);
           mkdirat(out, "stray", 0700);
         }) &&
         Aborts([] {
           // Made inside the destination, linked outside it.
           mkdir((g_root + "/out/dest").c_str(), 0700);
           int fd = open((g_root + "/out/dest").c_str(), O_TMPFILE | O_WRONLY, 0600);
           int out = open((g_root + "/out").c_str(), O_RDONLY | O_DIRECTORY);
           if (fd >= 0) linkat(fd, "", out, "stray", AT_EMPTY_PATH);
         });
}

}  // namespace

int main(int argc, char** argv) {
  if (!GuardCatchesAStray()) {
    fprintf(stderr, "zip_fuzz_replay: the guard let a stray file through\n");
    return 1;
  }
  int ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      fprintf(stderr, "zip_fuzz_replay: cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++ran;
  }
  printf("zip_fuzz_replay: %d inputs, nothing outside the destination\n", ran);
  return ran > 0 ? 0 : 1;
}
