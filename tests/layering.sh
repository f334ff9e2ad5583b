#!/usr/bin/env bash
# The floors of the programs, read off its includes: invocation -> update_client ->
# platform, never back; the record's layout under all of them, and of nothing above it;
# the update service (zonewardend/) beside the client, on the record's layout alone. The exchange takes only the output mode from the entry's folder,
# and only the platform's files include a header of an operating system.
#   layering.sh SOURCE_DIR
set -u
cd "$1/src" || exit 1
failures=0
violation() { echo "FAIL: $*"; failures=$((failures + 1)); }

while IFS=: read -r file _ include; do
  [ "$include" = '#include "invocation/output_mode.h"' ] && continue
  violation "$file reaches up into the entry's folder: $include"
done < <(grep -H -n '#include "invocation/' update_client/* 2>/dev/null)

while IFS=: read -r file _ include; do
  violation "$file reaches up from the OS layer: $include"
done < <(grep -H -n -E '#include "(invocation|update_client)/' platform/* 2>/dev/null)

while IFS=: read -r file _ include; do
  violation "$file: the record's layout stands on nothing of the program: $include"
done < <(grep -H -n -E '#include "(invocation|update_client|platform)/' record/* 2>/dev/null)

# The update service shares the record's layout with the client, and nothing else of it;
# the client knows nothing of the service.
while IFS=: read -r file _ include; do
  violation "$file: the service reaches into the client: $include"
done < <(grep -H -n -E '#include "(invocation|update_client|platform)/' zonewardend/* 2>/dev/null)
while IFS=: read -r file _ include; do
  violation "$file: the client reaches into the service: $include"
done < <(grep -H -n -E '#include "zonewardend/' invocation/* update_client/* platform/* record/* 2>/dev/null)

os_headers='<(unistd|fcntl|netdb|signal|dlfcn|windows|winsock2|ws2tcpip|io)\.h>|<(sys|arpa|netinet)/|<csignal>'
while IFS=: read -r file _ include; do
  violation "$file outside the OS layer includes a system header: $include"
done < <(grep -H -n -E "#include $os_headers" invocation/* update_client/* record/* 2>/dev/null)

[ "$failures" = 0 ] && echo "layering: one way, and the core free of system headers"
exit $((failures > 0))
