// Prints the text the program's Windows layer gives for each Winsock error number named
// on the command line, one line each: what the system in use says, so that the end-to-end
// cases expect the texts of the Windows (or the wine) they run on, not one version's.
//   error-text.exe NUMBER...

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    WSASetLastError(std::atoi(argv[i]));
    std::printf("%s\n", zonewarden::platform::LastErrorText());
  }
  return 0;
}
