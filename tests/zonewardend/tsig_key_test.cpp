// The key file reader: the forms tsig-keygen and a hand-edited file take, and each refusal
// with its line, never with the secret in its text.

#include "zonewardend/tsig_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace zonewardend {
namespace {

// A secret no error text may hold, whatever the file around it.
constexpr std::string_view kSecret = "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3Qh";

// Fills every '@' in a table text with the secret, so the rows stay short and none spells it out
// in full.
std::string WithSecret(std::string_view form) {
  std::string text(form);
  // Each search starts again from the front. The loop ends because the secret holds no '@', so
  // every round leaves one fewer.
  for (std::size_t at = text.find("@"); at != std::string::npos; at = text.find("@")) {
    text.replace(at, 1, kSecret);
  }
  return text;
}

struct GoodFile {
  // Tells a reader what the row is about. The instances themselves are numbered, as no name
  // generator is passed and these labels hold spaces and punctuation that a test name can't.
  const char* what;
  const char* text;  // '@' stands for kSecret
  const char* name;
  TsigAlgorithm algorithm;
};

class GoodKeyFile : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodKeyFile, GivesNameAlgorithmAndSecret) {
  TsigKey key;
  KeyFileError error;
  ASSERT_TRUE(ParseTsigKey(WithSecret(GetParam().text), key, error))
      << "line " << error.line << ": " << error.text.data();
  // The name is kept as the file spells it: "a.b." keeps its final dot and "upd_key" its
  // underscore.
  EXPECT_STREQ(key.name.data(), GetParam().name);
  EXPECT_EQ(key.algorithm, GetParam().algorithm);
  // The secret is stored as the file's base64 text, not as decoded bytes.
  EXPECT_EQ(std::string_view(key.secret.data()), kSecret);
}

// What the forms show together: quotes are optional around the name and the secret, keywords and
// algorithm names ignore case, and the two statements may come in either order. Spaces are needed
// only between bare words. A comment ends the word before it, so "k// the name" gives the name k.
// Both spellings of MD5 lead to the same algorithm.
INSTANTIATE_TEST_SUITE_P(
    Forms, GoodKeyFile,
    testing::Values(
        GoodFile{"tsig-keygen's own",
                 "key \"zonewarden-key\" {\n\talgorithm hmac-sha256;\n\tsecret \"@\";\n};\n",
                 "zonewarden-key", TsigAlgorithm::kHmacSha256},
        GoodFile{"one line, no spaces", "key \"k\"{algorithm hmac-sha512;secret \"@\";};", "k",
                 TsigAlgorithm::kHmacSha512},
        GoodFile{"every kind of comment",
                 "# made by hand\n// for the zone\nkey /* the name */ \"a.b.\" { # alg\n"
                 "algorithm hmac-sha1; // old\n/* a comment\nover lines */ secret \"@\";\n};\n"
                 "# the end",
                 "a.b.", TsigAlgorithm::kHmacSha1},
        GoodFile{"bare words, secret first, keywords in capitals",
                 "KEY upd_key { Secret @; ALGORITHM HMAC-MD5; };", "upd_key",
                 TsigAlgorithm::kHmacMd5},
        GoodFile{"carriage returns and MD5's full name",
                 "key \"k\" {\r\n algorithm hmac-md5.sig-alg.reg.int.;\r\n secret \"@\";\r\n};\r\n",
                 "k", TsigAlgorithm::kHmacMd5},
        GoodFile{"a comment right after a word",
                 "key k// the name\n{algorithm hmac-sha256/* sha */;secret \"@\";};", "k",
                 TsigAlgorithm::kHmacSha256}));

struct BadFile {
  const char* what;
  const char* text;  // '@' stands for kSecret
  // The line the error must name, from 1, or 0 when the text as a whole holds no key.
  int line;
  // A part of the message that sets this refusal apart from the others.
  const char* says;
};

class BadKeyFile : public testing::TestWithParam<BadFile> {};

// Several rows put the secret where something else belongs, such as the algorithm or a statement.
// Those are the places where quoting the unexpected word back in the message would leak it.
TEST_P(BadKeyFile, IsRefusedWithLineAndReasonButNotTheSecret) {
  TsigKey key;
  KeyFileError error;
  const std::string text = WithSecret(GetParam().text);
  ASSERT_FALSE(ParseTsigKey(text, key, error));
  EXPECT_EQ(error.line, GetParam().line) << error.text.data();
  EXPECT_NE(std::string_view(error.text.data()).find(GetParam().says), std::string_view::npos)
      << error.text.data();
  // Looks for the first eight characters only, so a message that quotes a shortened secret fails
  // as well. The row with a line break in the quotes uses just those eight.
  EXPECT_EQ(std::string_view(error.text.data()).find(kSecret.substr(0, 8)), std::string_view::npos)
      << error.text.data();
  // A refusal must hand back no partial key. In the row without a secret the name k has been read
  // by then, and in the row with two secrets a full secret has too.
  EXPECT_EQ(key.secret[0], '\0');
  EXPECT_EQ(key.name[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BadKeyFile,
    testing::Values(
        BadFile{"empty", "", 0, "no key"},
        BadFile{"comments only", "# key \"k\" { };\n/* key */\n", 0, "no key"},
        BadFile{"two keys",
                "key a { algorithm hmac-sha256; secret \"@\"; };\n"
                "key b { algorithm hmac-sha256; secret \"@\"; };\n",
                2, "second key"},
        BadFile{"unknown algorithm", "key k {\n algorithm hmac-sha3;\n secret \"@\"; };", 2,
                "unknown algorithm"},
        BadFile{"sha384, which ldns can't sign", "key k {\n\n algorithm hmac-sha384; };", 3,
                "ldns can't sign"},
        BadFile{"the secret as the algorithm", "key k { algorithm @; secret \"@\"; };", 1,
                "unknown algorithm"},
        BadFile{"empty secret", "key k { algorithm hmac-sha256;\n secret \"\"; };", 2, "empty"},
        BadFile{"secret with a stray character", "key k { algorithm hmac-sha256; secret \"@!\"; };",
                1, "not base64"},
        BadFile{"a line break inside the secret's quotes",
                "key k { algorithm hmac-sha256; secret \"c2VjcmV0\n\"; };", 1, "quoted"},
        BadFile{"secret of three characters", "key k { algorithm hmac-sha256; secret \"abc\"; };",
                1, "not base64"},
        BadFile{"secret that is all padding", "key k { algorithm hmac-sha256; secret \"====\"; };",
                1, "not base64"},
        BadFile{"secret with padding inside",
                "key k { algorithm hmac-sha256; secret \"ab==cdef\"; };", 1, "not base64"},
        BadFile{"secret too long",
                "key k { algorithm hmac-sha256; secret "
                "\"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\"; };",
                1, "longer than"},
        BadFile{"no secret", "\nkey k {\n algorithm hmac-sha256;\n};", 2, "no secret"},
        BadFile{"no algorithm", "key k { secret \"@\"; };", 1, "no algorithm"},
        BadFile{"two secrets", "key k { algorithm hmac-sha256;\n secret \"@\";\n secret \"@\"; };",
                3, "second secret"},
        BadFile{"the secret where a statement goes", "key k { algorithm hmac-sha256;\n \"@\"; };",
                2, "found a quoted text"},
        BadFile{"the secret bare where a statement goes", "key k { algorithm hmac-sha256;\n @; };",
                2, "unknown statement"},
        BadFile{"no ';' after the key", "key k { algorithm hmac-sha256; secret \"@\"; }\n", 2,
                "';' after the key's '}'"},
        BadFile{"no ';' after the secret", "key k { algorithm hmac-sha256; secret \"@\" };", 1,
                "';' after the secret"},
        BadFile{"a /* comment that never ends", "key k {\n /* algorithm\n hmac-sha256; };", 2,
                "never ends"},
        BadFile{"a quote that never ends", "key \"k {\n algorithm hmac-sha256; };", 1, "quoted"},
        BadFile{"text before the key", "options { };\nkey k { };", 1, "expected key"},
        BadFile{"a name that is no DNS name", "key \"a..b\" { };", 1, "not a DNS name"},
        BadFile{"a label over 63 characters",
                "key \"a234567890123456789012345678901234567890123456789012345678901234\" { };", 1,
                "not a DNS name"},
        BadFile{"no name", "key { algorithm hmac-sha256; };", 1, "the key's name"}));

TEST(KeyFileRead, NulInsideTheFileIsSeen) {
  // The table's texts are C strings, so a NUL in one ends it; here it is inside.
  TsigKey key;
  KeyFileError error;
  // The key before the NUL is complete and valid, so the NUL alone must cause the refusal. It is
  // added as a one-character string because a C string literal would lose it.
  const std::string text =
      WithSecret("key k { algorithm hmac-sha256; secret \"@\"; };") + std::string(1, '\0');
  EXPECT_FALSE(ParseTsigKey(text, key, error));
  // Zero, although the text has only one line: the error is not tied to a place in it.
  EXPECT_EQ(error.line, 0);
}

// Files in a folder of the test's own.
class KeyFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs writable storage, and the
    // pattern holds the real folder name afterwards.
    std::string pattern = testing::TempDir() + "tsig_key_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files have to go first.
    for (const std::string& file : files_) {
      unlink(file.c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string Write(const char* name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the contents are
    // flushed before a test opens the path. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    // Remembered for TearDown; a file made without this would keep the folder from being removed.
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The same text as a good row of the parser table, so what is new here is the way from disk to
// ParseTsigKey.
TEST_F(KeyFileOnDisk, ReadsAKeyFile) {
  const std::string path =
      Write("k.key", WithSecret("key \"k\" {\n\talgorithm hmac-sha256;\n\tsecret \"@\";\n};\n"));
  TsigKey key;
  KeyFileError error;
  ASSERT_TRUE(ReadTsigKeyFile(path.c_str(), key, error)) << error.text.data();
  EXPECT_EQ(std::string_view(key.secret.data()), kSecret);
}

TEST_F(KeyFileOnDisk, RefusesAMissingFileAndAHugeOne) {
  TsigKey key;
  KeyFileError error;
  EXPECT_FALSE(ReadTsigKeyFile((dir_ + "/none").c_str(), key, error));
  EXPECT_EQ(error.line, 0);
  EXPECT_NE(std::string_view(error.text.data()).find(std::strerror(ENOENT)),
            std::string_view::npos);

  // A valid key followed by comments past the limit: refused for its size, not parsed.
  const std::string huge =
      WithSecret("key k { algorithm hmac-sha256; secret \"@\"; };\n") + std::string(64 * 1024, '#');
  EXPECT_FALSE(ReadTsigKeyFile(Write("huge.key", huge).c_str(), key, error));
  EXPECT_NE(std::string_view(error.text.data()).find("larger than 65536 bytes"),
            std::string_view::npos);
}

// The secret must be gone from the entire array, past where its text ended, while the name stays
// usable, for example in a log line.
TEST(KeyWipe, ClearsTheSecretOnly) {
  TsigKey key;
  KeyFileError error;
  ASSERT_TRUE(
      ParseTsigKey(WithSecret("key k { algorithm hmac-sha1; secret \"@\"; };"), key, error));
  WipeTsigKey(key);
  // Looks at every byte, since clearing only the first would already make the secret read as an
  // empty string.
  for (const char c : key.secret) {
    ASSERT_EQ(c, '\0');
  }
  EXPECT_STREQ(key.name.data(), "k");
}

}  // namespace
}  // namespace zonewardend
