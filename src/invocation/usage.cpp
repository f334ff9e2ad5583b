/*
 * Writes the usage text to standard output piece by piece, then ends the process with status -1,
 * so a caller that refuses its input needs no return path.
 */
#include "build_config.h"
#include "invocation/invocation.h"
#include "platform/platform.h"

namespace zonewarden {

void ShowUsage(const char* program) {
  using platform::WriteOut;
  WriteOut("\n");
  // program becomes a string_view here, so it must be a non-null, NUL-terminated string.
  WriteOut(program);
  WriteOut(": Wrong command line arguments.\n");
  WriteOut("run like:\n");
  WriteOut("\nVersion .95 (11-30-96)\n\n");
  WriteOut("\"Zonewarden [IP] [username] [password] [domain] [-v/q/d]\"\n");
  WriteOut("domain should always be \"");
  WriteOut(kServiceDomain);
  WriteOut("\", and the IP must be numeric.\n");
  WriteOut("\n\t\t---OR---\n\n");
  // The quote that ends this line opens the next one; users have long seen it so.
  WriteOut("Zonewarden [username] [password] [-v/q/d]\n\"");
  WriteOut("To do this, you need to be on the \"");
  WriteOut(kServiceDomain);
  WriteOut("\" domain.\n");
  WriteOut("In both cases, -v prints verbose messages, -q disables all message\n");
  WriteOut("and -d disables the route update delay (only one of v,q, and d \n");
  WriteOut("may be used).\n");
  // No FlushOut is needed first: the normal exit flushes what WriteOut left buffered.
  platform::EndProcess(-1);
}

}  // namespace zonewarden
