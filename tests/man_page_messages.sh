#!/usr/bin/env bash
# The man page quotes the program's settings-file message: someone who greps a log for the
# text the man page shows must find what the program prints, blanks and all.
#   man_page_messages.sh PROGRAM MAN_PAGE MANDOC SETTINGS_FILE
set -u
program=$1 man_page=$2 mandoc=$3 settings=$4
printed=$(strings -n 8 "$program" | grep -m 1 ' invalid\.  *Should be') ||
  { echo "FAIL: no settings-file message found in $program"; exit 1; }
message="File $settings$printed"
rendered=$("$mandoc" -T ascii -O width=400 "$man_page" | sed 's/^ *//')
if ! grep -qxF -- "$message" <<<"$rendered"; then
  echo "FAIL: the man page does not show the program's message"
  echo "  program:  $message"
  echo "  man page: $(grep -m 1 'invalid\.' <<<"$rendered")"
  exit 1
fi
echo "the man page shows: $message"
