// Whole runs of the program, from the entry to the endless resend, against the fake OS
// layer.

#include <cstdint>
#include <string>
#include <vector>

#include "invocation/fields.h"
#include "run_fixture.h"
#include "update_client/exchange.h"

namespace zonewarden::testing {
namespace {

using Calls = std::vector<std::string>;
const std::string kLookupService = std::string{"lookup "} + kServiceDomain;
const std::string kWaiting = "Waiting 10 seconds for remote to update routes...\n";
// Spelled as the fake layer notes a sleep, so the two delays can be told apart in the list of
// calls.
const std::string kRouteSleep = "sleep " + std::to_string(kRouteDelayMilliseconds);
const std::string kKeepAliveSleep = "sleep " + std::to_string(kKeepAliveMilliseconds);

class WholeRun : public RunTest {};

// --- Order of the run and the service lookup ---------------------------------------

struct NamedWords {
  std::string name;
  Words words;
};

using UnresolvedService = RunCase<NamedWords>;

// The service is looked up ahead of any look at the form. Even a command line without arguments,
// which would otherwise get the usage text, ends with -2 and prints nothing.
TEST_P(UnresolvedService, EndsWithMinusTwoBeforeCheckingAnyArgument) {
  world().hosts.erase(kServiceDomain);
  EXPECT_EQ(Run(GetParam().words), -2);
  EXPECT_EQ(world().calls, (Calls{"startup", kLookupService, "exit -2"}));
  EXPECT_EQ(world().out, "");
  EXPECT_EQ(world().err, "");
}

INSTANTIATE_TEST_SUITE_P(
    AnyCommandLine, UnresolvedService,
    ::testing::Values(NamedWords{"no_arguments", {"zonewarden"}},
                      NamedWords{"settings_form", {"zonewarden", "auto"}},
                      NamedWords{"local_address_form", {"zonewarden", "bob", "pw", "-q"}},
                      NamedWords{"full_form", {"zonewarden", "1.2.3.4", "bob", "pw", "dom", "-v"}}),
    CaseName{});

TEST_F(WholeRun, VerboseRunDoesEachStepInOrderAndFlushesEveryMessage) {
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-v"}), kStillResending);
  // The five messages up to the reply and the two resend lines are each flushed before the next
  // blocking step. The default countdown of 2 lets two resends through, and the third keep-alive
  // sleep ends the run.
  EXPECT_EQ(world().calls,
            (Calls{"startup", kLookupService,  "flush", kRouteSleep,     "flush",
                   "socket",  "connect",       "flush", "send",          "send",
                   "flush",   "receive",       "flush", kKeepAliveSleep, "flush",
                   "send",    kKeepAliveSleep, "flush", "send",          kKeepAliveSleep}));
  // Family 2 is AF_INET. The port is held in network byte order, high byte first, so {0x00, 0x32}
  // is port 50.
  EXPECT_EQ(world().connected.family, 2);
  EXPECT_EQ(world().connected.address, (platform::Ipv4Octets{192, 0, 2, 7}));
  EXPECT_EQ(world().connected.port, (std::array<std::uint8_t, 2>{0x00, 0x32}));
  EXPECT_EQ(world().connected.rest, (std::array<std::uint8_t, 8>{}));
}

TEST_F(WholeRun, QuietRunReadsNoReplyAndPrintsNothing) {
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-q"}), kStillResending);
  // Quiet mode still waits for the route delay; what it leaves out is the receive and the flushes.
  // The record's two sends are followed directly by the first keep-alive sleep.
  EXPECT_EQ(world().calls,
            (Calls{"startup", kLookupService, kRouteSleep, "socket", "connect", "send", "send",
                   kKeepAliveSleep, "send", kKeepAliveSleep, "send", kKeepAliveSleep}));
  // Pending text is added in, so output that was written but not flushed would fail the test as
  // well.
  EXPECT_EQ(world().out + world().out_pending + world().err, "");
}

// --- What goes on the wire -----------------------------------------------------------

TEST_F(WholeRun, SendsMarkerThenRecordThenTheSameRecordAtEveryResend) {
  // Three sleeps pass before the fourth stops the run, which gives three resends. With the marker
  // and the first record that makes five sends.
  world().keep_alive_sleeps_before_stop = 3;
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"}), kStillResending);
  const std::string marker = RecordOf({"Dot 51", 6}, "secret", "1.2.3.4", "example.net");
  // The marker's tail stays behind a name shorter than six characters.
  const std::string update = RecordOf({"bob\0"
                                       "51",
                                       6},
                                      "secret", "1.2.3.4", "example.net");
  EXPECT_EQ(world().sends, (Calls{marker, update, update, update, update}));
}

// Option words anywhere but last are data; a last word that is no option is data too.
struct DataCase {
  std::string name;
  Words words;
  std::string record;
};

using OptionLikeData = RunCase<DataCase>;

TEST_P(OptionLikeData, GoesIntoTheRecordAndTheModeStaysNormal) {
  // With a countdown of 0 the first keep-alive sleep stops the run, so just the marker and the
  // update record go out.
  world().keep_alive_sleeps_before_stop = 0;
  EXPECT_EQ(Run(GetParam().words), kStillResending);
  ASSERT_EQ(world().sends.size(), 2U);
  EXPECT_EQ(world().sends[1], GetParam().record);
  // The waiting line rules out quiet and no-delay mode, and the lack of progress lines rules out
  // verbose.
  EXPECT_EQ(world().out, kWaiting + "\nOK\n");
}

// In the first row -v stands where the ip belongs, and it is sent as the ip without a check that
// it is numeric. In the second -X is no option and so counts as the password. "alice" and its NUL
// reach offset 5, which covers the marker's last character, so that record has no tail as "bob"
// has.
INSTANTIATE_TEST_SUITE_P(Cases, OptionLikeData,
                         ::testing::Values(DataCase{"option_first_is_the_ip",
                                                    {"zonewarden", "-v", "bob", "pw", "dom"},
                                                    RecordOf({"bob\0"
                                                              "51",
                                                              6},
                                                             "pw", "-v", "dom")},
                                           DataCase{"capital_option_is_a_password",
                                                    {"zonewarden", "alice", "-X"},
                                                    RecordOf("alice", "-X", "10.1.2.3",
                                                             kServiceDomain)}),
                         CaseName{});

// --- The password on the command line ------------------------------------------------

// The arguments' area as exec lays out these words.
std::string AreaOf(const Words& words) {
  std::string area;
  for (const std::string& word : words) {
    // A word's own NUL is added even when the word is empty, so an emptied password still occupies
    // one byte between its neighbours.
    area += word + '\0';
  }
  return area;
}

// What a password of length characters leaves at the end of the area once it is emptied:
// NULs, and a last byte that is none, so that Linux shows the program's name alone.
std::string Freed(std::size_t length) { return std::string(length - 1, '\0') + ' '; }

// area is compared byte for byte and keeps the length it had before the run; emptied holds
// argument indexes counted from the program's name.
struct PasswordCase {
  std::string name;
  Words words;
  bool service_resolves;
  std::string area;                  // the arguments' area after the run
  std::vector<std::size_t> emptied;  // the arguments emptied in the system's own copy
};

using PasswordArgument = RunCase<PasswordCase>;

TEST_P(PasswordArgument, LeavesNeitherItselfNorItsLengthInTheProcessList) {
  const PasswordCase& c = GetParam();
  if (!c.service_resolves) {
    world().hosts.erase(kServiceDomain);
  }
  // The status is ignored because it differs by row: some runs are stopped while resending, others
  // end with an error.
  Run(c.words);
  EXPECT_EQ(world().argument_area, c.area);
  EXPECT_EQ(world().system_overwrites, c.emptied);
}

// The words behind the password move forward by its length. For "secret" that frees six bytes at
// the end, five NULs and a space, while a one-character password frees just the space. An empty
// password frees nothing, so its row has no Freed part; the system's copy is overwritten even
// then. The index is 3 in the full form and 2 in the local one, with or without an option, and
// forms without a password touch neither copy.
INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordArgument,
    ::testing::Values(
        PasswordCase{"full_form",
                     {"zonewarden", "1.2.3.4", "bob", "secret", "example.net"},
                     true,
                     AreaOf({"zonewarden", "1.2.3.4", "bob", "", "example.net"}) + Freed(6),
                     {3}},
        PasswordCase{"full_form_and_option",
                     {"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"},
                     true,
                     AreaOf({"zonewarden", "1.2.3.4", "bob", "", "example.net", "-d"}) + Freed(6),
                     {3}},
        PasswordCase{"local_form_password_last",
                     {"zonewarden", "alice", "hunter2"},
                     true,
                     AreaOf({"zonewarden", "alice", ""}) + Freed(7),
                     {2}},
        PasswordCase{"local_form_and_option",
                     {"zonewarden", "alice", "hunter2", "-q"},
                     true,
                     AreaOf({"zonewarden", "alice", "", "-q"}) + Freed(7),
                     {2}},
        PasswordCase{"one_character",
                     {"zonewarden", "alice", "p", "-d"},
                     true,
                     AreaOf({"zonewarden", "alice", "", "-d"}) + Freed(1),
                     {2}},
        // Gone before the lookup that ends the run.
        PasswordCase{"service_does_not_resolve",
                     {"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-v"},
                     false,
                     AreaOf({"zonewarden", "1.2.3.4", "bob", "", "example.net", "-v"}) + Freed(6),
                     {3}},
        PasswordCase{"too_long_and_refused",
                     {"zonewarden", "alice", kOverlongName},
                     true,
                     AreaOf({"zonewarden", "alice", ""}) + Freed(kOverlongName.size()),
                     {2}},
        PasswordCase{"empty_has_nothing_to_hide",
                     {"zonewarden", "alice", "", "-d"},
                     true,
                     AreaOf({"zonewarden", "alice", "", "-d"}),
                     {2}},
        PasswordCase{"settings_form_has_none",
                     {"zonewarden", "auto"},
                     true,
                     AreaOf({"zonewarden", "auto"}),
                     {}},
        PasswordCase{"no_form_has_none",
                     {"zonewarden", "a", "b", "c"},
                     true,
                     AreaOf({"zonewarden", "a", "b", "c"}),
                     {}}),
    CaseName{});

// Words that do not lie behind the password stay where they are; the password's own
// bytes become NULs, and no title is set where the area's end is not known.
TEST(ScrubArgument, WordsElsewhereStayWhereTheyAre) {
  // This test uses no fixture, so it has to clear the shared world itself.
  fake::ResetWorld();
  std::string area = AreaOf({"zonewarden", "1.2.3.4", "bob", "secret", "example.net"});
  std::string elsewhere = AreaOf({"-d"});
  std::vector<char*> args;
  // Steps from word to word by length plus NUL. The pointers start at 0, 11, 19, 23 and 30, the
  // password being the one at 23.
  for (std::size_t at = 0; at < area.size(); at += std::char_traits<char>::length(&area[at]) + 1) {
    args.push_back(&area[at]);
  }
  // The option lies in a buffer of its own, so the argument list is not one unbroken block.
  args.push_back(elsewhere.data());
  ScrubArgument(args, 3);
  // "example.net" moves from offset 30 to 24, right behind the NUL of the emptied password. The
  // six freed bytes are NULs to the last one, without the closing space that a run with one
  // unbroken area leaves.
  EXPECT_EQ(area,
            AreaOf({"zonewarden", "1.2.3.4", "bob", "", "example.net"}) + std::string(6, '\0'));
  EXPECT_EQ(elsewhere, AreaOf({"-d"}));
  // The pointer to a moved word must move with it; left at offset 30 it would point into the
  // middle of the text.
  EXPECT_EQ(std::string{args[4]}, "example.net");
  EXPECT_EQ(args[5], elsewhere.data());
}

// --- Output by mode, and the reply -----------------------------------------------------

struct ModeCase {
  std::string name;
  std::string option;
  std::string out;
  std::vector<std::uint32_t> sleeps;
};

using Output = RunCase<ModeCase>;

TEST_P(Output, ReachesStandardOutputBeforeTheProcessIsStopped) {
  const ModeCase& c = GetParam();
  Words words{"zonewarden", "1.2.3.4", "bob", "secret", "example.net"};
  // An empty option means that no word is added. Pushing an empty string instead would make a
  // fifth value, and the command line would fit no form.
  if (!c.option.empty()) {
    words.push_back(c.option);
  }
  Run(words);
  EXPECT_EQ(world().out, c.out);
  // The stop does not flush, unlike EndProcess, so text still pending here would be lost to a user
  // whose process is killed.
  EXPECT_EQ(world().out_pending, "");
  EXPECT_EQ(world().err, "");
  EXPECT_EQ(world().sleeps, c.sleeps);
}

constexpr auto kRoute = kRouteDelayMilliseconds;
constexpr auto kKeep = kKeepAliveMilliseconds;
// The resend line appears twice because two resends fit before the third keep-alive sleep.
// No-delay mode drops both the waiting line and the route sleep but still shows the reply; quiet
// mode keeps the sleep and drops the text.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, Output,
    ::testing::Values(ModeCase{"Normal", "", kWaiting + "\nOK\n", {kRoute, kKeep, kKeep, kKeep}},
                      ModeCase{"Verbose",
                               "-v",
                               kWaiting + "Establishing connection to VESNAL server.\n"
                                          "Sending new IP to VESNAL server.\n"
                                          "Awaiting VESNAL server response.\n"
                                          "\nOK\n"
                                          "Sending IP Update.\nSending IP Update.\n",
                               {kRoute, kKeep, kKeep, kKeep}},
                      ModeCase{"Quiet", "-q", "", {kRoute, kKeep, kKeep, kKeep}},
                      ModeCase{"NoDelay", "-d", "\nOK\n", {kKeep, kKeep, kKeep}}),
    CaseName{});

// Both strings may hold NULs, so rows that contain one pass an explicit length; a plain literal
// would end at the first NUL.
struct ReplyCase {
  std::string name;
  std::string received;
  std::string shown;
};

using Reply = RunCase<ReplyCase>;

TEST_P(Reply, IsShownUpToItsFirstNulAndNoFurtherThanTheOneReceive) {
  world().reply = GetParam().received;
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"});
  // The reply is framed by a newline on each side, whatever it contains, so an empty one prints as
  // two newlines.
  EXPECT_EQ(world().out, "\n" + GetParam().shown + "\n");
  EXPECT_EQ(Count("receive"), 1U);
}

// The 1500-byte row shows its first 1024 bytes, and the rest is not fetched by another receive.
// The 1024-byte row is shown to its last character, so a reply of exactly the limit loses nothing
// to a terminating NUL. Line ends inside a reply pass through unchanged here because the output is
// no terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reply,
    ::testing::Values(
        ReplyCase{"plain", "Update OK", "Update OK"}, ReplyCase{"empty", "", ""},
        ReplyCase{"nul_inside", std::string("abc\0def", 7), "abc"},
        ReplyCase{"nul_first", std::string("\0abc", 4), ""},
        ReplyCase{"line_ends_kept", "line one\r\nline two\n", "line one\r\nline two\n"},
        ReplyCase{"exactly_1024", std::string(1024, 'x'), std::string(1024, 'x')},
        ReplyCase{"longer_than_1024", std::string(1500, 'y'), std::string(1024, 'y')}),
    CaseName{});

// A terminal is shown the reply with its control bytes in octal; a file or a pipe gets it
// byte for byte, up to its first NUL as ever.
struct ReplyConsoleCase {
  std::string name;
  bool terminal;
  std::string shown;
};

using ReplyConsole = RunCase<ReplyConsoleCase>;

TEST_P(ReplyConsole, GetsTheReplyAsItsKindNeeds) {
  // The length 16 takes in the NUL and the escape byte behind it. Neither kind of output may show
  // that last byte.
  world().reply = std::string("\x1b]0;owned\x07ok\r\n\0\x1b", 16);
  world().out_is_terminal = GetParam().terminal;
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"});
  EXPECT_EQ(world().out, "\n" + GetParam().shown + "\n");
}

// The most a terminal is ever shown: a whole reply of bytes that each take four characters.
TEST_F(WholeRun, FullReplyOfControlBytesIsShownWholeOnATerminal) {
  // Byte 1 is written as a backslash and three digits, so the shown text is four times as long as
  // the reply. A buffer sized for the plain reply would cut it short.
  world().reply = std::string(kReplyLimit, '\x01');
  world().out_is_terminal = true;
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"});
  std::string shown;
  for (std::size_t i = 0; i < kReplyLimit; ++i) {
    shown += "\\001";
  }
  EXPECT_EQ(world().out, "\n" + shown + "\n");
}

// The octal digits follow from the byte values: 0x1b is 27, or 033, 0x07 is 007, and the carriage
// return, 13, is 015. The newline stays a real line end on a terminal too.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplyConsole,
    ::testing::Values(ReplyConsoleCase{"file_or_pipe", false, "\x1b]0;owned\x07ok\r\n"},
                      ReplyConsoleCase{"terminal", true, "\\033]0;owned\\007ok\\015\n"}),
    CaseName{});

// --- Connection failures -------------------------------------------------------------

TEST_F(WholeRun, SocketFailureIsReportedAfterTheDelayAndEndsWithOne) {
  world().socket_fails = true;
  world().error_text = "Too many open files";
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net"}), 1);
  EXPECT_EQ(world().err, "socket: Too many open files\n");
  EXPECT_EQ(world().out, kWaiting);
  // There is no close in the list, because no socket was opened. The route delay comes first, so
  // the waiting line is already out when the failure is reported.
  EXPECT_EQ(world().calls,
            (Calls{"startup", kLookupService, "flush", kRouteSleep, "socket", "exit 1"}));
}

struct OptionName {
  std::string name;
  std::string option;
};

using RefusedConnection = RunCase<OptionName>;

TEST_P(RefusedConnection, IsReportedInEveryModeThenTheSocketClosed) {
  // The error text is left at the World's default, which is where "Connection refused" below comes
  // from. It must reach standard error even with -q.
  world().connect_fails = true;
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", GetParam().option}), 1);
  EXPECT_EQ(world().err, "connect: Connection refused\n");
  EXPECT_EQ(Count("send"), 0U);
  // The size is asserted first, since stepping back three entries from the end of a shorter list
  // would be undefined.
  ASSERT_GE(world().calls.size(), 3U);
  EXPECT_EQ((Calls{world().calls.end() - 3, world().calls.end()}),
            (Calls{"connect", "close", "exit 1"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedConnection,
                         ::testing::Values(OptionName{"Quiet", "-q"}, OptionName{"NoDelay", "-d"},
                                           OptionName{"Verbose", "-v"}),
                         CaseName{});

// --- A connection that fails after it stands -------------------------------------------

struct FailedSendCase {
  // failing is a zero-based index and so also the number of sends that succeed before it. out is
  // what standard output must hold by then, including a line printed just ahead of the failing
  // send.
  std::string name;
  std::size_t failing;  // which send fails: 0 the marker, 1 the update record, then resends
  std::string option;
  std::string out;
};

using FailedSend = RunCase<FailedSendCase>;

TEST_P(FailedSend, IsReportedAndEndsWithOneWithNothingSentAfter) {
  const FailedSendCase& c = GetParam();
  world().failing_send = c.failing;
  world().error_text = "Broken pipe";
  // The countdown must outlast the failure. Send 4 comes after three keep-alive sleeps, and the
  // default of 2 would stop the run at the third, giving nullopt where status 1 is expected.
  world().keep_alive_sleeps_before_stop = 5;
  Words words{"zonewarden", "1.2.3.4", "bob", "secret", "example.net"};
  if (!c.option.empty()) {
    words.push_back(c.option);
  }
  EXPECT_EQ(Run(words), 1);
  EXPECT_EQ(world().err, "send: Broken pipe\n");
  EXPECT_EQ(world().out, c.out);
  // The fake stores a send only when it succeeds but notes the call first. With failing at 1, one
  // send is stored and two calls are counted; a further attempt after the failure would break the
  // second check.
  EXPECT_EQ(world().sends.size(), c.failing);
  EXPECT_EQ(Count("send"), c.failing + 1);
  ASSERT_GE(world().calls.size(), 3U);
  EXPECT_EQ((Calls{world().calls.end() - 3, world().calls.end()}),
            (Calls{"send", "close", "exit 1"}));
}

// The progress lines up to the two first sends. Marker and record share one message, so a failing
// marker leaves the same text as a failing record would.
const std::string kSteps =
    "Establishing connection to VESNAL server.\n"
    "Sending new IP to VESNAL server.\n";
const std::string kResendLine = "Sending IP Update.\n";
// Indexes 0 and 1 are the marker and the update record, so the first resend is 2 and the third is
// 4. In the verbose resend row the resend line is part of the output although that send fails,
// because the message is flushed before the attempt.
INSTANTIATE_TEST_SUITE_P(
    EachSend, FailedSend,
    ::testing::Values(FailedSendCase{"marker_verbose", 0, "-v", kWaiting + kSteps},
                      FailedSendCase{"update_record_quiet", 1, "-q", ""},
                      FailedSendCase{"update_record_normal", 1, "", kWaiting},
                      FailedSendCase{"first_resend_verbose", 2, "-v",
                                     kWaiting + kSteps +
                                         "Awaiting VESNAL server response.\n\nOK\n" + kResendLine},
                      FailedSendCase{"third_resend_no_delay", 4, "-d", "\nOK\n"},
                      FailedSendCase{"second_resend_quiet", 3, "-q", ""}),
    CaseName{});

// A receive that fails is no failed connection: the empty reply, and the resends go on.
TEST_F(WholeRun, FailedReceiveShowsTheEmptyReplyAndKeepsResending) {
  // The fake returns 0 bytes for an empty reply just as it does for a receive that times out, so
  // the program cannot tell the two apart.
  world().reply = "";
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"}), kStillResending);
  EXPECT_EQ(world().out, "\n\n");
  // The marker, the record and two resends: the run goes on as it would after a normal reply.
  EXPECT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().err, "");
}

// No wait on the connection may outlast a keep-alive period: every send and the one
// receive are given that limit.
TEST_F(WholeRun, EveryWaitOnTheConnectionIsLimitedToOneKeepAlivePeriod) {
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-v"}), kStillResending);
  // The list has one limit per send: marker, record and two resends. Comparing whole vectors also
  // pins the number of sends to four and of receives to one.
  EXPECT_EQ(world().send_limits, std::vector<std::uint32_t>(4, kKeepAliveMilliseconds));
  EXPECT_EQ(world().receive_limits, std::vector<std::uint32_t>{kKeepAliveMilliseconds});
}

// A service that takes the records and never answers: after the receive's limit the empty
// reply, then the keep-alive, whose first failing resend ends the run.
TEST_F(WholeRun, ReplyThatNeverComesIsTheEmptyReplyAndTheNextFailedResendEndsTheRun) {
  // The flag takes precedence over the World's default reply "OK", so nothing is delivered
  // although a reply is set.
  world().reply_times_out = true;
  // Index 3 is the second resend. The marker, the record and one resend go out first, which gives
  // the three sends counted below.
  world().failing_send = 3;
  world().error_text = "Broken pipe";
  world().keep_alive_sleeps_before_stop = 5;
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"}), 1);
  EXPECT_EQ(world().out, "\n\n");
  EXPECT_EQ(world().err, "send: Broken pipe\n");
  EXPECT_EQ(world().sends.size(), 3U);
}

// --- Choice of form, usage text --------------------------------------------------------

struct UsageCase {
  // The usage text begins with the program's name, and for an empty argument list a fixed name has
  // to replace it.
  std::string name;
  Words words;
  std::string program;  // as the usage text names it
};

using FitsNoForm = RunCase<UsageCase>;

TEST_P(FitsNoForm, ShowsTheUsageAndEndsWithMinusOne) {
  // Standard error stays empty: a wrong form is answered on standard output, while a value too
  // long for its field also gets a line on standard error.
  EXPECT_EQ(Run(GetParam().words), -1);
  EXPECT_EQ(world().out, UsageText(GetParam().program));
  EXPECT_EQ(world().err, "");
  EXPECT_EQ(Count("socket"), 0U);
  // The order is part of the check: even a command line that fits no form goes through start-up
  // and the service lookup first.
  EXPECT_EQ(world().calls.front(), "startup");
  EXPECT_EQ(world().calls.at(1), kLookupService);
}

// A form is chosen by the number of words left once a trailing option is taken off. With "-q",
// "-v" at the end only -v goes, -q counts as a fifth value, and five values fit no form. In the
// "-vname" row the count falls to 0, yet the usage text still shows that word as the program's
// name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FitsNoForm,
    ::testing::Values(
        UsageCase{"no_arguments", {"zonewarden"}, "zonewarden"},
        UsageCase{"option_alone_v", {"zonewarden", "-v"}, "zonewarden"},
        UsageCase{"option_alone_q", {"zonewarden", "-q"}, "zonewarden"},
        UsageCase{"three_values", {"zonewarden", "a", "b", "c"}, "zonewarden"},
        UsageCase{"three_values_and_option", {"zonewarden", "a", "b", "c", "-d"}, "zonewarden"},
        UsageCase{"five_values", {"zonewarden", "a", "b", "c", "d", "e"}, "zonewarden"},
        UsageCase{
            "four_values_and_no_option", {"zonewarden", "a", "b", "c", "d", "-X"}, "zonewarden"},
        UsageCase{"two_options", {"zonewarden", "a", "b", "c", "d", "-q", "-v"}, "zonewarden"},
        UsageCase{"seven_values", {"zonewarden", "a", "b", "c", "d", "e", "f", "g"}, "zonewarden"},
        UsageCase{"named_as_invoked", {"/usr/local/bin/zw"}, "/usr/local/bin/zw"},
        // A name that looks like an option is taken as one: the count drops to 0.
        UsageCase{"name_like_an_option", {"-vname"}, "-vname"},
        UsageCase{"empty_argument_list", {}, "zonewarden"}),
    CaseName{});

// --- Values and their fields ----------------------------------------------------------

struct FieldLimitCase {
  // In the rows with a refusal the record is left empty, because it is not looked at: the check
  // there is that no socket was opened.
  std::string name;
  Words args;
  std::string refusal;  // empty: the values fit and go out as the record below
  std::string record;
};

using FieldLimit = RunCase<FieldLimitCase>;

TEST_P(FieldLimit, LongestFitLongerAreRefusedUnsent) {
  const FieldLimitCase& c = GetParam();
  // The rows list just the values, so the program's name is put in front to make them a full
  // argument list.
  Words words{"zonewarden"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  ExpectSentOrRefused(Run(words), c.refusal, c.record);
}

// The full_form_fits record is joined by hand: 19, 19, 15 and 63 characters with a NUL after each
// make 120 bytes, so no field has a spare byte. The refused rows go one character past a limit in
// one field and keep the others short, so the message must name that field. The local form has no
// ip or domain to refuse, as the program supplies both itself.
INSTANTIATE_TEST_SUITE_P(
    EachField, FieldLimit,
    ::testing::Values(
        FieldLimitCase{"full_form_fits",
                       {kLongestIp, kLongestUsername, kLongestPassword, kLongestDomain, "-d"},
                       "",
                       kLongestUsername + '\0' + kLongestPassword + '\0' + kLongestIp + '\0' +
                           kLongestDomain + '\0'},
        FieldLimitCase{"ip", {kOverlongIp, "bob", "pw", "dom"}, TooLong("ip", 15), ""},
        FieldLimitCase{
            "username", {"1.2.3.4", kOverlongName, "pw", "dom"}, TooLong("username", 19), ""},
        FieldLimitCase{
            "password", {"1.2.3.4", "bob", kOverlongName, "dom"}, TooLong("password", 19), ""},
        FieldLimitCase{
            "domain", {"1.2.3.4", "bob", "pw", kOverlongDomain}, TooLong("domain", 63), ""},
        FieldLimitCase{"local_address_form_fits",
                       {kLongestUsername, kLongestPassword, "-d"},
                       "",
                       RecordOf(kLongestUsername, kLongestPassword, "10.1.2.3", kServiceDomain)},
        FieldLimitCase{"local_username", {kOverlongName, "pw", "-q"}, TooLong("username", 19), ""},
        FieldLimitCase{
            "local_password", {"bob", kOverlongName, "-v"}, TooLong("password", 19), ""}),
    CaseName{});

// --- The username-and-password form ---------------------------------------------------

struct LocalAddressCase {
  // The name serves twice, as the test's name and as the address expected on the wire. Test names
  // may not contain dots, so the row uses underscores.
  std::string name;
  platform::Ipv4Octets address;
};

using LocalAddress = RunCase<LocalAddressCase>;

TEST_P(LocalAddress, SendsTheHostsOwnAddressAndTheServiceDomain) {
  // Replaces the default list for the host's name; the service's entry stays, so the first lookup
  // still succeeds.
  world().hosts["testbox"] = {GetParam().address};
  EXPECT_EQ(Run({"zonewarden", "alice", "pw", "-d"}), kStillResending);
  ASSERT_EQ(world().sends.size(), 4U);
  std::string dotted = GetParam().name;
  std::replace(dotted.begin(), dotted.end(), '_', '.');
  EXPECT_EQ(world().sends[1], RecordOf("alice", "pw", dotted, kServiceDomain));
  // The host's name is asked for once and looked up once; the resends use the address found at the
  // start.
  EXPECT_EQ(Count("hostname"), 1U);
  EXPECT_EQ(Count("lookup testbox"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Addresses, LocalAddress,
                         ::testing::Values(LocalAddressCase{"10_1_2_3", {10, 1, 2, 3}},
                                           LocalAddressCase{"0_0_0_0", {0, 0, 0, 0}},
                                           LocalAddressCase{"100_20_9_199", {100, 20, 9, 199}},
                                           LocalAddressCase{"255_255_255_255",
                                                            {255, 255, 255, 255}}),
                         CaseName{});

// The lookup's list, in its order: loopback addresses (127.0.0.0/8) are skipped, and a
// list of nothing else counts as no address.
struct OwnAddressCase {
  // found is handed to the fake lookup in this order. An empty sent marks the rows where no
  // address remains.
  std::string name;
  std::vector<platform::Ipv4Octets> found;
  std::string sent;  // empty: none fits, status -2 and nothing sent
};

using OwnAddress = RunCase<OwnAddressCase>;

// Debian's loopback line for the host's name, count times over (127.0.1.1 upwards), then
// the host's real address.
std::vector<platform::Ipv4Octets> LoopbackLinesThen(std::size_t count, platform::Ipv4Octets real) {
  std::vector<platform::Ipv4Octets> found;
  for (std::size_t n = 1; n <= count; ++n) {
    // The last octet is a single byte, so the lines are distinct for counts up to 255; 256 would
    // wrap to 0.
    found.push_back({127, 0, 1, static_cast<std::uint8_t>(n)});
  }
  found.push_back(real);
  return found;
}

TEST_P(OwnAddress, IsTheFirstThatIsNotLoopback) {
  const OwnAddressCase& c = GetParam();
  world().hosts["testbox"] = c.found;
  const std::optional<int> status = Run({"zonewarden", "alice", "pw", "-v"});
  if (c.sent.empty()) {
    EXPECT_EQ(status, -2);
    // The run is verbose and still prints nothing, so the address has to be settled before the
    // first message and the route delay.
    EXPECT_EQ(world().out + world().err, "");
    EXPECT_EQ(Count("socket"), 0U);
    return;
  }
  EXPECT_EQ(status, kStillResending);
  ASSERT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().sends[1], RecordOf("alice", "pw", c.sent, kServiceDomain));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OwnAddress,
    ::testing::Values(
        OwnAddressCase{
            "debian_loopback_line_first", {{127, 0, 1, 1}, {198, 51, 100, 23}}, "198.51.100.23"},
        OwnAddressCase{"whole_loopback_block_skipped",
                       {{127, 0, 0, 1}, {127, 255, 255, 254}, {10, 0, 0, 5}},
                       "10.0.0.5"},
        OwnAddressCase{"just_below_the_block", {{126, 255, 255, 255}}, "126.255.255.255"},
        OwnAddressCase{"just_above_the_block", {{128, 0, 0, 0}}, "128.0.0.0"},
        OwnAddressCase{"first_of_two_real", {{10, 0, 0, 1}, {10, 0, 0, 2}}, "10.0.0.1"},
        // More loopback lines than the lookup has room for take none of it.
        OwnAddressCase{"real_behind_a_lookups_room_of_loopback",
                       LoopbackLinesThen(platform::kMostAddresses, {198, 51, 100, 23}),
                       "198.51.100.23"},
        OwnAddressCase{"only_loopback", {{127, 0, 1, 1}}, ""},
        OwnAddressCase{"several_loopback_only", {{127, 0, 0, 1}, {127, 0, 1, 1}}, ""}),
    CaseName{});

// The service's own name takes its first address whatever it is: the service may run on
// this machine, as the default service domain, localhost, does.
TEST_F(WholeRun, ServiceTakesItsFirstAddressEvenLoopback) {
  world().hosts[kServiceDomain] = {{127, 0, 0, 1}, {192, 0, 2, 8}};
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"});
  EXPECT_EQ(world().connected.address, (platform::Ipv4Octets{127, 0, 0, 1}));
}

// The two flags remove one thing each from the default world, so a row shows which missing answer
// ends the run.
struct HostCase {
  std::string name;
  bool has_name;
  bool has_address;
  Words words;
};

using HostWithoutAddress = RunCase<HostCase>;

TEST_P(HostWithoutAddress, EndsWithMinusTwoAndNoOutput) {
  if (!GetParam().has_name) {
    // The address entry for "testbox" stays in place, so in the no_name row the missing name alone
    // must end the run.
    world().host_name.reset();
  }
  if (!GetParam().has_address) {
    world().hosts.erase("testbox");
  }
  EXPECT_EQ(Run(GetParam().words), -2);
  // No usage text and no error line appear: the command line was right, and the status -2 is the
  // one sign of the failure, even with -v.
  EXPECT_EQ(world().out + world().err, "");
  EXPECT_EQ(Count("socket"), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostWithoutAddress,
    ::testing::Values(HostCase{"no_address", true, false, {"zonewarden", "alice", "pw", "-v"}},
                      HostCase{"no_name", false, true, {"zonewarden", "alice", "pw"}}),
    CaseName{});

}  // namespace
}  // namespace zonewarden::testing
