// Whole runs of the program, from the entry to the endless resend, against the fake OS
// layer.

#include <string>
#include <vector>

#include "run_fixture.h"

namespace zonewarden::testing {
namespace {

using Calls = std::vector<std::string>;
const std::string kLookupService = std::string{"lookup "} + kServiceDomain;
const std::string kWaiting = "Waiting 10 seconds for remote to update routes...\n";

class WholeRun : public RunTest {};

// --- Order of the run and the service lookup ---------------------------------------

class UnresolvedService : public RunTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UnresolvedService, EndsWithMinusTwoBeforeLookingAtAnyArgument) {
  world().hosts.erase(kServiceDomain);
  const auto& words = GetParam();
  EXPECT_EQ(Run(words), -2);
  EXPECT_EQ(world().calls, (Calls{kLookupService, "exit -2"}));
  EXPECT_EQ(world().out, "");
  EXPECT_EQ(world().err, "");
}

INSTANTIATE_TEST_SUITE_P(
    AnyCommandLine, UnresolvedService,
    ::testing::Values(std::vector<std::string>{"zonewarden"},
                      std::vector<std::string>{"zonewarden", "auto"},
                      std::vector<std::string>{"zonewarden", "bob", "pw", "-q"},
                      std::vector<std::string>{"zonewarden", "1.2.3.4", "bob", "pw", "dom", "-v"}));

TEST_F(WholeRun, VerboseRunDoesEachStepInOrderAndFlushesEveryMessage) {
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-v"}), std::nullopt);
  EXPECT_EQ(world().calls,
            (Calls{kLookupService, "flush", "sleep 10000", "flush", "socket", "connect", "flush",
                   "send", "send", "flush", "receive", "flush", "sleep 300000", "flush", "send",
                   "sleep 300000", "flush", "send", "sleep 300000"}));
  EXPECT_EQ(world().connected_address, (platform::Ipv4Octets{192, 0, 2, 7}));
  EXPECT_EQ(world().connected_port, (std::array<std::uint8_t, 2>{0x00, 0x32}));
}

TEST_F(WholeRun, QuietRunReadsNoReplyAndPrintsNothing) {
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-q"}), std::nullopt);
  EXPECT_EQ(world().calls,
            (Calls{kLookupService, "sleep 10000", "socket", "connect", "send", "send",
                   "sleep 300000", "send", "sleep 300000", "send", "sleep 300000"}));
  EXPECT_EQ(world().out + world().out_pending + world().err, "");
}

// --- What goes on the wire -----------------------------------------------------------

TEST_F(WholeRun, SendsMarkerThenRecordThenTheSameRecordAtEveryResend) {
  world().keep_alive_sleeps_before_stop = 3;
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"}), std::nullopt);
  const std::string marker = RecordOf({"Dot 51", 6}, "secret", "1.2.3.4", "example.net");
  // The marker's tail stays behind a name shorter than six characters.
  const std::string update = RecordOf({"bob\0"
                                       "51",
                                       6},
                                      "secret", "1.2.3.4", "example.net");
  EXPECT_EQ(world().sends, (Calls{marker, update, update, update, update}));
}

TEST_F(WholeRun, LongestValuesFillTheirFieldsToTheLastByte) {
  const std::string user(19, 'u');
  const std::string pass(19, 'p');
  const std::string ip = "255.255.255.255";
  const std::string domain(63, 'd');
  Run({"zonewarden", ip, user, pass, domain, "-d"});
  ASSERT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().sends[1], user + '\0' + pass + '\0' + ip + '\0' + domain + '\0');
}

TEST_F(WholeRun, OptionWordsBeforeTheLastAreData) {
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "-v", "bob", "pw", "dom"});
  ASSERT_EQ(world().sends.size(), 2U);
  EXPECT_EQ(world().sends[1], RecordOf({"bob\0"
                                        "51",
                                        6},
                                       "pw", "-v", "dom"));
  EXPECT_EQ(world().out, kWaiting + "\nOK\n") << "no option: Normal";

  SetUp();
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "alice", "-X"});  // no option: the username-and-password form
  ASSERT_EQ(world().sends.size(), 2U);
  EXPECT_EQ(world().sends[1], RecordOf("alice", "-X", "10.1.2.3", kServiceDomain));
  EXPECT_EQ(world().out, kWaiting + "\nOK\n");
}

TEST_F(WholeRun, PasswordArgumentIsOverwrittenOnceCopied) {
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net"});
  EXPECT_EQ(arguments(), (Calls{"zonewarden", "1.2.3.4", "bob", "xxxxxx", "example.net"}));
  ASSERT_FALSE(world().sends.empty());
  EXPECT_EQ(world().sends[0].substr(20, 7), std::string("secret\0", 7));

  Run({"zonewarden", "alice", "hunter2", "-d"});
  EXPECT_EQ(arguments(), (Calls{"zonewarden", "alice", "xxxxxxx", "-d"}));
}

// --- Output by mode, and the reply -----------------------------------------------------

struct ModeCase {
  std::string option;
  std::string out;
  std::vector<std::uint32_t> sleeps;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << (c.option.empty() ? "none" : c.option); }

class Output : public RunTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Output, ReachesStandardOutputBeforeTheProcessIsStopped) {
  const ModeCase& c = GetParam();
  if (c.option.empty()) {
    Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net"});
  } else {
    Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", c.option});
  }
  EXPECT_EQ(world().out, c.out);
  EXPECT_EQ(world().out_pending, "");
  EXPECT_EQ(world().err, "");
  EXPECT_EQ(world().sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, Output,
    ::testing::Values(ModeCase{"", kWaiting + "\nOK\n", {10000, 300000, 300000, 300000}},
                      ModeCase{"-v",
                               kWaiting + "Establishing connection to VESNAL server.\n"
                                          "Sending new IP to VESNAL server.\n"
                                          "Awaiting VESNAL server response.\n"
                                          "\nOK\n"
                                          "Sending IP Update.\nSending IP Update.\n",
                               {10000, 300000, 300000, 300000}},
                      ModeCase{"-q", "", {10000, 300000, 300000, 300000}},
                      ModeCase{"-d", "\nOK\n", {300000, 300000, 300000}}));

struct ReplyCase {
  std::string received;
  std::string shown;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.received.size() << " bytes"; }

class Reply : public RunTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, IsShownUpToItsFirstNulAndNoFurtherThanTheOneReceive) {
  world().reply = GetParam().received;
  world().keep_alive_sleeps_before_stop = 0;
  Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", "-d"});
  EXPECT_EQ(world().out, "\n" + GetParam().shown + "\n");
  EXPECT_EQ(Count("receive"), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reply,
    ::testing::Values(ReplyCase{"Update OK", "Update OK"}, ReplyCase{"", ""},
                      ReplyCase{std::string("abc\0def", 7), "abc"},
                      ReplyCase{std::string("\0abc", 4), ""},
                      ReplyCase{"line one\r\nline two\n", "line one\r\nline two\n"},
                      ReplyCase{std::string(1024, 'x'), std::string(1024, 'x')},
                      ReplyCase{std::string(1500, 'y'), std::string(1024, 'y')}));

// --- Connection failures -------------------------------------------------------------

TEST_F(WholeRun, SocketFailureIsReportedAfterTheDelayAndEndsWithOne) {
  world().socket_fails = true;
  world().error_text = "Too many open files";
  EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net"}), 1);
  EXPECT_EQ(world().err, "socket: Too many open files\n");
  EXPECT_EQ(world().out, kWaiting);
  EXPECT_EQ(world().calls, (Calls{kLookupService, "flush", "sleep 10000", "socket", "exit 1"}));
}

TEST_F(WholeRun, RefusedConnectionIsReportedInEveryModeThenTheSocketClosed) {
  for (const std::string option : {"-q", "-d", "-v"}) {
    SetUp();
    world().connect_fails = true;
    EXPECT_EQ(Run({"zonewarden", "1.2.3.4", "bob", "secret", "example.net", option}), 1);
    EXPECT_EQ(world().err, "connect: Connection refused\n") << option;
    EXPECT_EQ(Count("send"), 0U);
    ASSERT_GE(world().calls.size(), 3U);
    EXPECT_EQ((Calls{world().calls.end() - 3, world().calls.end()}),
              (Calls{"connect", "close", "exit 1"}));
  }
}

// --- Choice of form, usage text --------------------------------------------------------

TEST_F(WholeRun, CommandLinesThatFitNoFormShowTheUsageAndEndWithMinusOne) {
  const std::vector<std::vector<std::string>> cases = {
      {"zonewarden"},
      {"zonewarden", "-v"},
      {"zonewarden", "-q"},
      {"zonewarden", "a", "b", "c"},
      {"zonewarden", "a", "b", "c", "-d"},
      {"zonewarden", "a", "b", "c", "d", "e"},
      {"zonewarden", "a", "b", "c", "d", "-X"},
      {"zonewarden", "a", "b", "c", "d", "-q", "-v"},
      {"zonewarden", "a", "b", "c", "d", "e", "f", "g"},
  };
  for (const auto& words : cases) {
    SetUp();
    std::string line;
    for (const auto& w : words) line += w + " ";
    EXPECT_EQ(Run(words), -1) << line;
    EXPECT_EQ(world().out, UsageText("zonewarden")) << line;
    EXPECT_EQ(world().err, "") << line;
    EXPECT_EQ(Count("socket"), 0U) << line;
    EXPECT_EQ(world().calls.front(), kLookupService) << line;
  }
}

TEST_F(WholeRun, UsageNamesTheProgramAsInvoked) {
  EXPECT_EQ(Run({"/usr/local/bin/zw"}), -1);
  EXPECT_EQ(world().out, UsageText("/usr/local/bin/zw"));
  SetUp();
  EXPECT_EQ(Run({"-vname"}), -1) << "a name that looks like an option is taken as one";
  EXPECT_EQ(world().out, UsageText("-vname"));
}

TEST_F(WholeRun, EmptyArgumentListShowsTheUsageUnderTheProgramsOwnName) {
  EXPECT_EQ(Run({}), -1);
  EXPECT_EQ(world().out, UsageText("zonewarden"));
  EXPECT_EQ(world().calls.front(), kLookupService);
}

// --- Values too long for their field --------------------------------------------------

struct OverlongCase {
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const OverlongCase& c, std::ostream* os) {
  *os << c.message.substr(0, c.message.find(' '));
}

class Overlong : public RunTest, public ::testing::WithParamInterface<OverlongCase> {};

TEST_P(Overlong, IsRefusedBeforeAnythingIsSent) {
  std::vector<std::string> words{"zonewarden"};
  words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(Run(words), -1);
  EXPECT_EQ(world().err, GetParam().message);
  EXPECT_EQ(world().out, UsageText("zonewarden"));
  EXPECT_EQ(Count("socket"), 0U);
}

const std::string k16(16, '1');
const std::string k20(20, 'n');
const std::string k64(64, 'd');
INSTANTIATE_TEST_SUITE_P(
    EachField, Overlong,
    ::testing::Values(
        OverlongCase{{k16, "bob", "pw", "dom"}, "ip is too long (at most 15 characters).\n"},
        OverlongCase{{"1.2.3.4", k20, "pw", "dom"},
                     "username is too long (at most 19 characters).\n"},
        OverlongCase{{"1.2.3.4", "bob", k20, "dom"},
                     "password is too long (at most 19 characters).\n"},
        OverlongCase{{"1.2.3.4", "bob", "pw", k64},
                     "domain is too long (at most 63 characters).\n"},
        OverlongCase{{k20, "pw", "-q"}, "username is too long (at most 19 characters).\n"},
        OverlongCase{{"bob", k20, "-v"}, "password is too long (at most 19 characters).\n"}));

// --- The username-and-password form ---------------------------------------------------

struct LocalAddressCase {
  platform::Ipv4Octets address;
  std::string text;
};

void PrintTo(const LocalAddressCase& c, std::ostream* os) { *os << c.text; }

class LocalAddress : public RunTest, public ::testing::WithParamInterface<LocalAddressCase> {};

TEST_P(LocalAddress, SendsTheHostsOwnAddressAndTheServiceDomain) {
  world().hosts["testbox"] = GetParam().address;
  EXPECT_EQ(Run({"zonewarden", "alice", "pw", "-d"}), std::nullopt);
  ASSERT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().sends[1], RecordOf("alice", "pw", GetParam().text, kServiceDomain));
  EXPECT_EQ(Count("hostname"), 1U);
  EXPECT_EQ(Count("lookup testbox"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Addresses, LocalAddress,
                         ::testing::Values(LocalAddressCase{{10, 1, 2, 3}, "10.1.2.3"},
                                           LocalAddressCase{{0, 0, 0, 0}, "0.0.0.0"},
                                           LocalAddressCase{{100, 20, 9, 199}, "100.20.9.199"},
                                           LocalAddressCase{{255, 255, 255, 255},
                                                            "255.255.255.255"}));

TEST_F(WholeRun, HostWithoutAnAddressEndsWithMinusTwoAndNoOutput) {
  world().hosts.erase("testbox");
  EXPECT_EQ(Run({"zonewarden", "alice", "pw", "-v"}), -2);
  EXPECT_EQ(world().out + world().err, "");
  EXPECT_EQ(Count("socket"), 0U);

  SetUp();
  world().host_name.reset();
  EXPECT_EQ(Run({"zonewarden", "alice", "pw"}), -2);
  EXPECT_EQ(world().out + world().err, "");
  EXPECT_EQ(Count("socket"), 0U);
}

}  // namespace
}  // namespace zonewarden::testing
