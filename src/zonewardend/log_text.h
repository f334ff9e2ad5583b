#pragma once

// Log lines about update records. Everything in a record came from whoever connected, so
// its texts are escaped before they reach a log: no line feed to forge a line with, no
// escape sequence to drive the terminal someone reads the log on.
//
// An outcome line is the reply code and then key=value pairs, one space between each:
//
//   CODE user=U [name=N] [address=A] peer=P port=N [detail=D]
//
// with user the record's username field, name the name to update (once ResolveName gave
// one), address the record's ip text or the address it resolved to, peer and port the
// connection's far end, and detail a free text (a DNS error, say). A pair without a value
// is left out, but for user, which is shown even when empty ("user="). Every value is
// escaped (EscapeLogText), so no value holds a space and each pair splits at its first
// "=". The password is never in a log line.

#include <cstdint>
#include <string>
#include <string_view>

#include "zonewardend/ip_address.h"
#include "zonewardend/record_check.h"

namespace zonewardend {

// text with every byte outside 0x21-0x7e, and the backslash, written as \xHH (two lower
// case hex digits), so that the result is printable ASCII without spaces, and unescaping
// gives back the bytes exactly.
std::string EscapeLogText(std::string_view text);

struct Outcome {
  ReplyCode code = ReplyCode::kBadrecord;
  std::string_view username;  // the field's text up to its NUL (TextBeforeNul)
  std::string_view name;      // empty when not resolved
  std::string_view address;   // empty when not known
  IpAddress peer;
  std::uint16_t port = 0;
  std::string_view detail;  // empty for none
};

// The outcome's line, without a line feed.
std::string OutcomeLogLine(const Outcome& outcome);

}  // namespace zonewardend
