// The service's reply: any bytes as what the one receive delivers.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "update_client/exchange.h"

using zonewarden::fuzz::Check;

// Runs the client twice on the same reply, first with plain output and then with a terminal; the
// length shown by the first run sets the limit for the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zonewarden::fake::World& world = zonewarden::fuzz::FreshWorld();
  world.reply.assign(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"zonewarden", "192.0.2.1", "bob", "pw", "example.net", "-d"};
  Check(zonewarden::fuzz::RunWith(args) == zonewarden::fuzz::kStillResending,
        "the run did not reach the resends");
  zonewarden::fuzz::CheckWire(world);

  const std::string& out = world.out;
  // One line feed stands before the reply and one after it, so "good" comes out as 6 bytes and
  // cutting both off leaves 4. The size check keeps the subtraction below from wrapping.
  Check(out.size() >= 2 && out.front() == '\n' && out.back() == '\n', "the reply is not framed");
  const std::string_view shown = std::string_view{out}.substr(1, out.size() - 2);
  Check(shown.size() <= std::min<std::size_t>(size, zonewarden::kReplyLimit),
        "more shown than the one receive delivered");
  Check(world.reply.compare(0, shown.size(), shown) == 0,
        "the shown text is not the reply's start");
  Check(shown.find('\0') == std::string_view::npos, "a NUL was shown");
  // The shortest of the three bounds decides: "ok", a NUL and "x" must show exactly 2 bytes.
  // Without a NUL, find gives npos, the largest value, which drops out of the minimum.
  Check(shown.size() == std::min({size, zonewarden::kReplyLimit, world.reply.find('\0')}),
        "the reply was cut short");

  // Kept as a number because shown is a view into the first run's output, which FreshWorld resets
  // below.
  const std::size_t plain_size = shown.size();

  // On a terminal nothing but printable text, tabs and line feeds may come out, and each
  // byte of the reply becomes at most four.
  zonewarden::fake::World& terminal = zonewarden::fuzz::FreshWorld();
  terminal.reply.assign(reinterpret_cast<const char*>(data), size);
  terminal.out_is_terminal = true;
  std::vector<std::string> again{"zonewarden", "192.0.2.1", "bob", "pw", "example.net", "-d"};
  Check(zonewarden::fuzz::RunWith(again) == zonewarden::fuzz::kStillResending,
        "the terminal run did not reach the resends");
  for (const char c : terminal.out) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects 0x7f and everything above it as well as the low control bytes, so an escape (0x1b)
    // or a byte of a UTF-8 sequence must not come out raw.
    Check((byte >= 0x20 && byte < 0x7f) || c == '\t' || c == '\n',
          "a control byte reached the terminal");
  }
  // Leaves out the two framing line feeds: a reply that showed 3 bytes in the plain run may take
  // up to 12 here.
  Check(terminal.out.size() >= 2 && terminal.out.size() - 2 <= 4 * plain_size,
        "more shown than four bytes a byte");
  return 0;
}
