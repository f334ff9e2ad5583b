// Stands in for zonewarden.exe beside zonewarden-service.cmd: each run writes a line to
// the log and ends with the next status of a list, so that the test sees which statuses
// the file starts the program again after, and that it waits before each new start.
//   ZW_STAND_IN_LOG=FILE ZW_STAND_IN_STATUSES="1 -2 -1" exit-stand-in.exe ARGS...
// Run as "exit-stand-in.exe wait", it is the file's wait: it writes "wait" and ends with 0.
// Past the end of the list, or past a bound that ends a file that never stops, it ends
// with 99, which no case expects.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUnexpected = 99;
constexpr int kMostRuns = 20;

// The runs so far: the log's lines that begin with "run".
int RunsSoFar(const char* log) {
  std::FILE* file = std::fopen(log, "r");
  if (file == nullptr)
    return 0;
  int runs = 0;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "run", 3) == 0)
      ++runs;
  }
  (void)std::fclose(file);
  return runs;
}

bool AppendLine(const char* log, int argc, char** argv, const char* first) {
  std::FILE* file = std::fopen(log, "a");
  if (file == nullptr)
    return false;
  bool written = std::fputs(first, file) >= 0;
  for (int i = 1; i < argc; ++i) {
    written = written && std::fputs(" ", file) >= 0 && std::fputs(argv[i], file) >= 0;
  }
  written = written && std::fputs("\n", file) >= 0;
  return std::fclose(file) == 0 && written;
}

// The list's status number INDEX, or kUnexpected where the list is shorter.
int NthStatus(const char* list, int index) {
  const char* at = list;
  for (int i = 0;; ++i) {
    while (*at == ' ') ++at;
    if (*at == '\0')
      return kUnexpected;
    char* end = nullptr;
    const long status = std::strtol(at, &end, 10);
    if (end == at)
      return kUnexpected;
    if (i == index)
      return static_cast<int>(status);
    at = end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = std::getenv("ZW_STAND_IN_LOG");
  const char* list = std::getenv("ZW_STAND_IN_STATUSES");
  if (log == nullptr || list == nullptr)
    return kUnexpected;
  if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
    return AppendLine(log, 1, argv, "wait") ? 0 : kUnexpected;
  }
  const int runs = RunsSoFar(log);
  if (runs >= kMostRuns || !AppendLine(log, argc, argv, "run"))
    return kUnexpected;
  return NthStatus(list, runs);
}
