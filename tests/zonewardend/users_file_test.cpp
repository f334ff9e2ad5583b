// The users file: what it takes, each refusal at its line, the password check against
// real hashes, and the passwd command's line replacement.

#include "zonewardend/users_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "case_name.h"
#include "zonewardend/password_checks.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

// A yescrypt hash of "secret" and a bcrypt one, as libxcrypt made them.
const std::string kYescrypt =
    "$y$j9T$AfP8f655PYSd42DdO.LrB0$lB6Mxg5g4kdvO9CKuyYxsH0SV6VvRwlO.pcKrBcB0l/";
const std::string kBcrypt = "$2b$05$x9nDna0I0CQOUeKQ1UKiyeHgRQLB91iOx7KxpoBSnPNmqyscj05kG";

TEST(UsersFile, TakesBothFormsAndSkipsCommentsAndBlankLines) {
  const std::string text =
      "# users of the service\n"
      "\n"
      "bob:" +
      kYescrypt +
      "\n"
      "  \t\n"
      "#carol:not read\n"
      "Carol:" +
      kBcrypt +
      ":Dyn.Example.NET.,other.example\r\n"
      "dave-2:" +
      kYescrypt;
  UsersFile users;
  LineError error;
  ASSERT_TRUE(ParseUsersFile(text, users, error)) << error.line << ": " << error.what;
  ASSERT_EQ(users.users.size(), 3U);
  EXPECT_EQ(users.users[0].name, "bob");
  EXPECT_EQ(users.users[0].hash, kYescrypt);
  EXPECT_TRUE(users.users[0].domains.empty());
  EXPECT_EQ(users.users[0].line, 3U);
  EXPECT_EQ(users.users[1].name, "Carol");
  EXPECT_EQ(users.users[1].hash, kBcrypt);  // the carriage return is the line's ending
  // Domains come out in lower case, without the one trailing dot, and in the order of the file.
  // The user name above keeps its case.
  EXPECT_EQ(users.users[1].domains, (std::vector<std::string>{"dyn.example.net", "other.example"}));
  EXPECT_EQ(users.users[1].line, 6U);
  EXPECT_EQ(users.users[2].name, "dave-2");

  // The lookup ignores case and returns a pointer into the users vector, so the pointer holds only
  // while that vector is left unchanged.
  EXPECT_EQ(FindUser(users, "CAROL"), &users.users[1]);
  EXPECT_EQ(FindUser(users, "carol2"), nullptr);
  // An empty domain list means no restriction, so bob may use a domain that no line mentions.
  EXPECT_TRUE(UserMayUseDomain(users.users[0], "anything.example"));
  EXPECT_TRUE(UserMayUseDomain(users.users[1], "other.example"));
  // The parent of a listed domain is not covered: Carol has dyn.example.net, which does not give
  // her example.net.
  EXPECT_FALSE(UserMayUseDomain(users.users[1], "example.net"));
}

TEST(UsersFile, AnEmptyFileHasNoUsers) {
  UsersFile users;
  // An entry from before the call shows that a successful parse replaces the contents and does not
  // add to them.
  users.users.push_back({"old", kYescrypt, {}, 1});
  LineError error;
  ASSERT_TRUE(ParseUsersFile("", users, error));
  EXPECT_TRUE(users.users.empty());
}

struct RefusalCase {
  // Distinct, and made of letters, digits and underscores only, as gtest requires for the names of
  // parameterised tests.
  std::string name;
  std::string text;
  // Counted from 1, with blank and comment lines included.
  std::size_t line;
  std::string what;  // a part of the message
};

class UsersFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UsersFileRefusal, NamesTheLineAndWhatIsWrong) {
  const RefusalCase& c = GetParam();
  UsersFile users;
  // A refused file must leave the caller's users as they were, so this entry has to survive the
  // failed parse, even where a good line comes before the bad one.
  users.users.push_back({"kept", kYescrypt, {}, 1});
  LineError error;
  ASSERT_FALSE(ParseUsersFile(c.text, users, error));
  EXPECT_EQ(error.line, c.line);
  EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
  ASSERT_EQ(users.users.size(), 1U);
  EXPECT_EQ(users.users[0].name, "kept");
}

const std::string kGood = "alice:" + kYescrypt + "\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, UsersFileRefusal,
    ::testing::Values(
        RefusalCase{"no_colon", kGood + "bob\n", 2, "no ':'"},
        RefusalCase{"empty_user", kGood + ":" + kYescrypt + "\n", 2, "user name is empty"},
        RefusalCase{"user_20_bytes", std::string(20, 'u') + ":" + kYescrypt + "\n", 1,
                    "longer than the 19 bytes"},
        RefusalCase{"user_leading_hyphen", "-bob:" + kYescrypt + "\n", 1, "not a host label"},
        RefusalCase{"user_trailing_hyphen", "bob-:" + kYescrypt + "\n", 1, "not a host label"},
        RefusalCase{"user_with_dot", "b.b:" + kYescrypt + "\n", 1, "not a host label"},
        RefusalCase{"user_with_underscore", "b_b:" + kYescrypt + "\n", 1, "not a host label"},
        RefusalCase{"duplicate_user", kGood + "\n# x\nALICE:" + kBcrypt + "\n", 4,
                    "given twice (first on line 1)"},
        RefusalCase{"empty_hash", "bob:\n", 1, "hash is empty"},
        RefusalCase{"locked_hash", "bob:!\n", 1, "not a crypt(3) hash"},
        RefusalCase{"star_hash", "bob:*\n", 1, "not a crypt(3) hash"},
        RefusalCase{"plain_text_password", "bob:secret\n", 1, "legacy method"},
        RefusalCase{"md5_hash", "bob:$1$abcdefgh$cHJi5PXp/ki/ktXzqlk6I1\n", 1, "legacy method"},
        RefusalCase{"empty_domain_list", "bob:" + kYescrypt + ":\n", 1, "empty domain"},
        RefusalCase{"empty_domain_inside", "bob:" + kYescrypt + ":a.net,,b.net\n", 1,
                    "empty domain"},
        RefusalCase{"empty_domain_last", "bob:" + kYescrypt + ":a.net,\n", 1, "empty domain"},
        RefusalCase{"bad_domain", "bob:" + kYescrypt + ":a_b.net\n", 1, "not a host name"},
        RefusalCase{"domain_two_dots", "bob:" + kYescrypt + ":a.net..\n", 1, "not a host name"},
        RefusalCase{"four_fields", "bob:" + kYescrypt + ":a.net:b\n", 1, "more than three"},
        RefusalCase{"space_in_line", "bob: " + kYescrypt + "\n", 1, "a space"},
        RefusalCase{"space_in_domains", "bob:" + kYescrypt + ":a.net, b.net\n", 1, "a space"},
        RefusalCase{"tab", "bob:" + kYescrypt + "\t\n", 1, "control character (\\x09)"},
        RefusalCase{"nul", kGood + std::string("bob\0:x\n", 7), 2, "control character (\\x00)"},
        RefusalCase{"escape", "bob\x1b:" + kYescrypt + "\n", 1, "control character (\\x1b)"},
        RefusalCase{"lone_carriage_return", "bob:" + kYescrypt + "\rx\n", 1,
                    "control character (\\x0d)"},
        RefusalCase{"delete", "bob:" + kYescrypt + "\x7f\n", 1, "control character (\\x7f)"},
        RefusalCase{"line_too_long", kGood + "bob:" + kYescrypt + ":" + std::string(1100, 'a'), 2,
                    "longer than 1024 bytes"}),
    CaseName{});

// Bob has no domain list and so gives no error. Carol's DYN.example.net was lowered by the parser
// and matches the settings, which leaves two errors, one for each missing domain, in the order of
// her list.
TEST(CheckUserDomains, NamesEachDomainTheSettingsLack) {
  UsersFile users;
  LineError error;
  ASSERT_TRUE(ParseUsersFile(
      "bob:" + kYescrypt + "\ncarol:" + kYescrypt + ":DYN.example.net,gone.example,lost.example\n",
      users, error));
  Settings settings;
  settings.domains.push_back({"dyn.example.net", "example.net", {}, "/k", 1});
  const auto errors = CheckUserDomains(users, settings);
  ASSERT_EQ(errors.size(), 2U);
  EXPECT_EQ(errors[0].line, 2U);
  EXPECT_NE(errors[0].what.find("gone.example"), std::string::npos);
  EXPECT_NE(errors[1].what.find("lost.example"), std::string::npos);
}

// --- Passwords ------------------------------------------------------------------------

TEST(Passwords, AHashMadeByHashPasswordMatchesItsPasswordOnly) {
  const auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(hash->starts_with("$y$")) << *hash;
  const User user{"bob", *hash, {}, 1};
  EXPECT_TRUE(PasswordMatches(&user, "correct horse"));
  EXPECT_FALSE(PasswordMatches(&user, "correct horsf"));
  EXPECT_FALSE(PasswordMatches(&user, "correct hors"));
  EXPECT_FALSE(PasswordMatches(&user, ""));
  // The 15 bytes are the 13 of the password, a NUL and an x. crypt(3) reads a C string and would
  // stop at the NUL, so without a check of its own the match would accept this longer input.
  EXPECT_FALSE(PasswordMatches(&user, std::string("correct horse\0x", 15)));
  // A new salt each time.
  EXPECT_NE(HashPassword("correct horse"), hash);
}

// The method is chosen by the prefix of the stored hash, so one function serves both kinds.
TEST(Passwords, OtherMethodsTheFileTakesAreChecked) {
  const User yescrypt{"bob", kYescrypt, {}, 1};
  const User bcrypt{"carol", kBcrypt, {}, 2};
  EXPECT_TRUE(PasswordMatches(&yescrypt, "secret"));
  EXPECT_TRUE(PasswordMatches(&bcrypt, "secret"));
  EXPECT_FALSE(PasswordMatches(&bcrypt, "Secret"));
}

// Which hashes get the default's work added to a wrong password's check.
TEST(Passwords, OnlyTheDefaultMethodAtItsDefaultCostCostsTheDefault) {
  const auto made = HashPassword("secret");
  ASSERT_TRUE(made.has_value());
  struct Case {
    std::string hash;
    bool default_cost;
  };
  const Case cases[] = {
      {*made, true},
      {kYescrypt, true},
      // yescrypt at its least cost, as the end-to-end cases make their users' hashes
      {"$y$j75$kF4ZTbJ6kyLxsNkB3hGBW/$sq0eB2qAEpVNlp6gbz8Z6ISmUhsDWcDtGbIw6MKKGN4", false},
      {"$y$j9T", false},
      {kBcrypt, false},
      {"$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8wwnSq.qc."
       "sPOGS.UuOCBpGL7FkS0JA.",
       false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CostsTheDefault(c.hash), c.default_cost) << c.hash;
  }
}

// A reload while checks wait for a worker: each is made against the line now in force.
TEST(Passwords, AQueuedCheckTakesTheUsersFileReadSinceItWasQueued) {
  UsersFile before;
  UsersFile after;
  LineError error;
  ASSERT_TRUE(ParseUsersFile("bob:" + kYescrypt + "\ncarol:" + kBcrypt + "\n", before, error));
  ASSERT_TRUE(ParseUsersFile("bob:" + kBcrypt + "\ndave:" + kYescrypt + "\n", after, error));
  PasswordChecks checks;  // no workers: the jobs stay queued
  for (const char* name : {"bob", "carol", "dave"}) {
    PasswordJob job;
    job.username = name;
    if (const User* user = FindUser(before, name)) {
      job.user = *user;
    }
    QueuePasswordCheck(checks, std::move(job));
  }
  RefreshQueuedUsers(checks, after);
  ASSERT_EQ(QueuedPasswordChecks(checks), 3U);
  std::array<PasswordJob, 3> jobs;
  for (PasswordJob& job : jobs) {
    ASSERT_TRUE(TakeCheck(checks.queue, job));
  }
  ASSERT_TRUE(jobs[0].user.has_value());
  EXPECT_EQ(jobs[0].user->hash, kBcrypt);  // bob's new password
  EXPECT_FALSE(jobs[1].user.has_value());  // carol removed
  ASSERT_TRUE(jobs[2].user.has_value());   // dave added
  EXPECT_EQ(jobs[2].user->hash, kYescrypt);
}

TEST(Passwords, AnUnknownUserNeverMatches) {
  // FindUser gives a null pointer for an unknown name, and its result can be passed on here
  // without a test.
  EXPECT_FALSE(PasswordMatches(nullptr, "secret"));
  EXPECT_FALSE(PasswordMatches(nullptr, ""));
}

TEST(Passwords, AHashThatIsNoHashNeverMatches) {
  // A setting without its hash part, and a hash cut short, must not match the password
  // whose hash starts with them.
  const User setting_only{"bob", "$y$j9T$AfP8f655PYSd42DdO.LrB0", {}, 1};
  // Only the last character is missing, so a comparison limited to the length of the stored string
  // would wrongly accept it.
  const User cut{"bob", kYescrypt.substr(0, kYescrypt.size() - 1), {}, 1};
  EXPECT_FALSE(PasswordMatches(&setting_only, "secret"));
  EXPECT_FALSE(PasswordMatches(&cut, "secret"));
}

TEST(HashPassword, RefusesWhatNoRecordCanCarry) {
  EXPECT_FALSE(HashPassword("").has_value());
  // The limit is 19 bytes: 20 are refused here, and 19 are accepted and verified below.
  EXPECT_FALSE(HashPassword(std::string(20, 'p')).has_value());
  EXPECT_FALSE(HashPassword(std::string("a\0b", 3)).has_value());
  const auto longest = HashPassword(std::string(19, 'p'));
  ASSERT_TRUE(longest.has_value());
  const User user{"bob", *longest, {}, 1};
  EXPECT_TRUE(PasswordMatches(&user, std::string(19, 'p')));
}

// What HashPassword makes must satisfy the parser's own checks on the hash field, or the passwd
// command could write a file that the service refuses.
TEST(HashPassword, ItsHashesPassTheUsersFile) {
  const auto hash = HashPassword("pw");
  ASSERT_TRUE(hash.has_value());
  UsersFile users;
  LineError error;
  EXPECT_TRUE(ParseUsersFile("bob:" + *hash + "\n", users, error)) << error.what;
}

// --- The passwd command's replacement ---------------------------------------------------

const std::string kOld =
    "# users\r\n"
    "alice:$y$old-alice\n"
    "\n"
    "#bob:$y$commented\n"
    "Bob:$y$old-bob:a.example\r\n"
    "  weird line kept as it is  \n"
    "carol:$y$old-carol";

// Bob is found without regard to case, but the line is written with the name as given, and the old
// a.example gives way to the new list. The line keeps its CRLF ending, and the commented bob is
// not taken for the user. The other lines need not be valid entries to be carried over.
TEST(ReplaceUserLine, ReplacesTheUsersLineAndKeepsEveryOtherByte) {
  const std::vector<std::string> domains{"dyn.example.net", "b.example"};
  EXPECT_EQ(ReplaceUserLine(kOld, "bob", "$y$new", domains),
            "# users\r\n"
            "alice:$y$old-alice\n"
            "\n"
            "#bob:$y$commented\n"
            "bob:$y$new:dyn.example.net,b.example\r\n"
            "  weird line kept as it is  \n"
            "carol:$y$old-carol");
}

TEST(ReplaceUserLine, TheLastLineWithoutItsLineFeed) {
  // With no domains the line ends after the hash, without a second colon, which the parser would
  // refuse as an empty domain. The missing line feed is not added.
  EXPECT_EQ(
      ReplaceUserLine(kOld, "carol", "$y$new", {}),
      kOld.substr(0, kOld.size() - std::string("carol:$y$old-carol").size()) + "carol:$y$new");
}

TEST(ReplaceUserLine, AppendsANewUser) {
  // The old text lacks a final line feed, so one is put in first; otherwise dave would be joined
  // to carol's line. The next two cases need none, as one text already ends in a line feed and the
  // other is empty.
  EXPECT_EQ(ReplaceUserLine(kOld, "dave", "$y$new", {}), kOld + "\ndave:$y$new\n");
  EXPECT_EQ(ReplaceUserLine("alice:x\n", "dave", "$y$new", std::vector<std::string>{"d.example"}),
            "alice:x\ndave:$y$new:d.example\n");
  EXPECT_EQ(ReplaceUserLine("", "dave", "$y$new", {}), "dave:$y$new\n");
}

TEST(ReplaceUserLine, TheResultReadsAsTheUsersFile) {
  const auto hash = HashPassword("pw");
  ASSERT_TRUE(hash.has_value());
  // The comment that mentions bob must not be mistaken for his entry.
  const std::string old = "alice:" + kYescrypt + "\n# bob was here\nbob:" + kBcrypt + "\n";
  const std::string updated = ReplaceUserLine(old, "bob", *hash, std::vector<std::string>{"x.net"});
  UsersFile users;
  LineError error;
  ASSERT_TRUE(ParseUsersFile(updated, users, error)) << error.what;
  const User* bob = FindUser(users, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->line, 3U);
  EXPECT_TRUE(PasswordMatches(bob, "pw"));
  EXPECT_EQ(bob->domains, std::vector<std::string>{"x.net"});
  EXPECT_EQ(FindUser(users, "alice")->hash, kYescrypt);
}

}  // namespace
}  // namespace zonewardend
