// The real Windows layer in a real process: the system's own copy of the command line,
// which process viewers show, and the system's error texts. Run with the words
// "10.0.0.1 bob "pass word" example.net" after the program's name.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
#include <winternl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace zonewarden::testing {

namespace {

constexpr std::size_t kPasswordIndex = 3;

// The wide command line with the count of bytes that process viewers go by (the pragma as
// in the layer: GCC's bug 99578).
const UNICODE_STRING& CountedCommandLine() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  const TEB* const thread = NtCurrentTeb();
#pragma GCC diagnostic pop
  return thread->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
}

// The word is quoted, for its blank: the quotes go too, and the rest of the line moves
// down over it; the characters freed at its end are NULs, up to the line's old end.
template <typename Char>
void ExpectOnlyThePasswordTakenOut(const std::basic_string<Char>& before, const Char* after,
                                   std::basic_string_view<Char> password) {
  const auto at = before.find(password);
  ASSERT_NE(at, before.npos) << "the test runs with the password on its command line";
  const std::size_t begin = at - 1;
  const std::size_t end = at + password.size() + 1;
  const std::basic_string<Char> left = before.substr(0, begin) + before.substr(end);
  EXPECT_EQ(std::basic_string<Char>(after), left);
  EXPECT_EQ(std::basic_string<Char>(after, before.size()),
            left + std::basic_string<Char>(end - begin, Char{}));
}

TEST(WindowsLayer, PasswordLeavesTheSystemsCommandLine) {
  const std::wstring wide_before = GetCommandLineW();
  const std::string narrow_before = GetCommandLineA();
  platform::OverwriteSystemArgument(kPasswordIndex);
  ExpectOnlyThePasswordTakenOut(wide_before, GetCommandLineW(), std::wstring_view{L"pass word"});
  ExpectOnlyThePasswordTakenOut(narrow_before, GetCommandLineA(), std::string_view{"pass word"});
  // Process viewers read the line as far as that count goes.
  const UNICODE_STRING& counted = CountedCommandLine();
  ASSERT_EQ(counted.Buffer, GetCommandLineW());
  EXPECT_EQ(counted.Length, std::wcslen(GetCommandLineW()) * sizeof(wchar_t));
}

TEST(WindowsLayer, MissingArgumentLeavesTheCommandLine) {
  const std::wstring before = GetCommandLineW();
  platform::OverwriteSystemArgument(99);
  EXPECT_EQ(std::wstring{GetCommandLineW()}, before);
}

// The system's own sentence, as one line with its full stop (wine, which has texts for
// fewer numbers than Windows, has this one).
TEST(WindowsLayer, ErrorTextIsTheSystemsOwnLine) {
  WSASetLastError(WSAECONNREFUSED);
  const std::string text = platform::LastErrorText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), text.npos) << text;
  EXPECT_EQ(text.back(), '.') << text;
  EXPECT_EQ(text.find("Windows error"), text.npos) << text;
}

// A number the system has no text for (the customer range) is named as it is.
TEST(WindowsLayer, ErrorWithoutTextNamesTheNumber) {
  WSASetLastError(0x2000FFFF);
  EXPECT_STREQ(platform::LastErrorText(), "Windows error 536936447");
}

// A settings pipe of Windows' own whose writer closes it after a line without a line feed:
// the next read fails with a broken pipe, which ends the pipe as the end of a file does,
// so the line counts.
TEST(WindowsLayer, PipeClosedAfterALineWithoutLineFeedEndsLikeAFile) {
  const char* const name = R"(\\.\pipe\zonewarden-settings-line)";
  constexpr std::string_view kLine = "alice s3cret example.net";
  const HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  std::thread writer([&] {
    // The reader may have come first; the pipe is then connected already.
    static_cast<void>(ConnectNamedPipe(server, nullptr));
    DWORD written = 0;
    static_cast<void>(
        WriteFile(server, kLine.data(), static_cast<DWORD>(kLine.size()), &written, nullptr));
    // Until the reader has taken the line, then the writer's end goes.
    static_cast<void>(FlushFileBuffers(server));
    CloseHandle(server);
  });
  std::array<char, 64> buffer{};
  const auto got = platform::ReadFileStart(name, buffer);
  writer.join();
  ASSERT_TRUE(got.has_value()) << "the closed pipe was taken for a failed read";
  EXPECT_EQ(std::string_view(buffer.data(), *got), kLine);
}

// A connection on the loopback interface through the layer's own calls, its far end
// accepted here and never read from or written to unless a test does.
struct Connection {
  platform::SocketHandle ours = platform::kNoSocket;
  SOCKET theirs = INVALID_SOCKET;
};

Connection ConnectOverLoopback() {
  Connection connection;
  platform::StartUp();
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    return connection;
  }
  platform::Ipv4SocketAddress peer;
  peer.family = AF_INET;
  std::memcpy(peer.port.data(), &address.sin_port, peer.port.size());
  peer.address = {127, 0, 0, 1};
  connection.ours = platform::OpenStreamSocket();
  if (connection.ours != platform::kNoSocket && platform::Connect(connection.ours, peer)) {
    connection.theirs = accept(listener, nullptr, nullptr);
  }
  closesocket(listener);
  return connection;
}

constexpr std::uint32_t kShortLimit = 300;

TEST(WindowsLayer, ReceiveTakesWhatArrivesAndGivesNothingOnceItsLimitHasPassed) {
  const Connection connection = ConnectOverLoopback();
  ASSERT_NE(connection.theirs, INVALID_SOCKET) << WSAGetLastError();
  std::array<char, 64> buffer{};
  EXPECT_EQ(platform::ReceiveOnce(connection.ours, buffer, kShortLimit), 0U);
  ASSERT_EQ(send(connection.theirs, "reply", 5, 0), 5);
  EXPECT_EQ(platform::ReceiveOnce(connection.ours, buffer, kShortLimit), 5U);
  EXPECT_EQ(std::string_view(buffer.data(), 5), "reply");
  platform::CloseSocket(connection.ours);
  closesocket(connection.theirs);
}

// A peer that takes nothing more: once the buffers are full, the rest can't go, and the
// send fails at its limit with the system's timeout error rather than waiting for ever.
TEST(WindowsLayer, SendIntoAPeerThatStoppedReadingFailsAtItsLimitWithATimeout) {
  const Connection connection = ConnectOverLoopback();
  ASSERT_NE(connection.theirs, INVALID_SOCKET) << WSAGetLastError();
  // Far more than the buffers of both ends hold.
  const std::string bytes(64U << 20U, 'r');
  EXPECT_FALSE(platform::SendAll(connection.ours, bytes, kShortLimit));
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  platform::CloseSocket(connection.ours);
  closesocket(connection.theirs);
}

// What the peer reads is all of what was sent, in order, however the sends were cut.
TEST(WindowsLayer, SendPutsEverythingOutWhileThePeerReads) {
  const Connection connection = ConnectOverLoopback();
  ASSERT_NE(connection.theirs, INVALID_SOCKET) << WSAGetLastError();
  std::string bytes(8U << 20U, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i % 251);
  }
  std::string received;
  std::thread reader([&] {
    std::array<char, 65536> buffer{};
    while (received.size() < bytes.size()) {
      const int got = recv(connection.theirs, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (got <= 0) {
        break;
      }
      received.append(buffer.data(), static_cast<std::size_t>(got));
    }
  });
  EXPECT_TRUE(platform::SendAll(connection.ours, bytes, 30000)) << WSAGetLastError();
  reader.join();
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
  platform::CloseSocket(connection.ours);
  closesocket(connection.theirs);
}

}  // namespace

}  // namespace zonewarden::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
