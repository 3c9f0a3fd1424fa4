// A stand-in for the launcher's program file in the self-update tests: it reports the
// version it was built as, on standard output and, given "--report FILE", into FILE.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::printf("%s\n", PROGRAM_VERSION);
  if (argc >= 3 && std::strcmp(argv[1], "--report") == 0) {
    std::FILE* report = std::fopen(argv[2], "w");
    if (report == nullptr) return 1;
    std::fputs(PROGRAM_VERSION, report);
    return std::fclose(report) == 0 ? 0 : 1;
  }
  return 0;
}
