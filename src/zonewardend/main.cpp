// zonewardend: the update service. Takes the client's records on its TCP listeners,
// checks them against the users file and applies them to the name servers of the
// configured domains by RFC 2136 updates signed with TSIG.
//
//   zonewardend [--config FILE]                     run
//   zonewardend [--config FILE] --check-config      check the files and say so
//   zonewardend [--config FILE] passwd USER [DOMAIN...]
//                                                   set USER's password, read from stdin

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zonewardend/config.h"
#include "zonewardend/http.h"
#include "zonewardend/loop.h"
#include "zonewardend/name_server.h"
#include "zonewardend/say.h"
#include "zonewardend/service.h"

namespace zonewardend {

namespace {

// sysexits(3): a command line the program does not take, and files it refuses.
constexpr int kUsageStatus = 64;
constexpr int kConfigStatus = 78;

// Descriptors the service needs beside its connections: listeners, name-server sockets,
// the loop's own, the spare one, and some room.
constexpr rlim_t kDescriptorMargin = 64;
// The fewest connections the record port is left where max-connections is 0.
constexpr rlim_t kLeastRecordConnections = 16;

struct CommandLine {
  std::string config = std::string(kDefaultSettingsPath);
  bool help = false;
  bool check_config = false;
  bool passwd = false;
  std::string user;
  std::vector<std::string> domains;
};

void PrintUsage(std::FILE* stream) {
  static_cast<void>(
      std::fputs("usage: zonewardend [--config FILE] [--check-config]\n"
                 "       zonewardend [--config FILE] passwd USER [DOMAIN...]\n",
                 stream));
}

bool ReadCommandLine(int argc, char** argv, CommandLine& line) {
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (word == "--config" && at + 1 < argc) {
      line.config = argv[++at];
    } else if (word == "--help") {
      line.help = true;
    } else if (word == "--check-config") {
      line.check_config = true;
    } else if (word == "passwd") {
      line.passwd = true;
      ++at;
      break;
    } else {
      return false;
    }
  }
  if (!line.passwd) {
    return true;
  }
  if (line.check_config || at >= argc) {
    return false;
  }
  line.user = argv[at++];
  for (; at < argc; ++at) {
    line.domains.emplace_back(argv[at]);
  }
  return true;
}

// --- passwd ---------------------------------------------------------------------------------

// The password: the first line of standard input, without its line feed.
bool ReadPassword(std::string& password) {
  char buffer[256];
  std::size_t length = 0;
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 || c == '\n') {
      break;
    }
    if (length == sizeof buffer) {
      return false;
    }
    buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') {
    --length;
  }
  password.assign(buffer, length);
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

// Where passwd writes: the users file, or the target of the symbolic link that it is, so
// that the link stays and names the new file rather than being replaced by it.
bool UsersFileTarget(const std::string& path, std::string& target, std::string& why) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    target = path;
    return true;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    why = path + ": a symbolic link whose target cannot be followed: " + std::strerror(errno);
    return false;
  }
  target = resolved;
  std::free(resolved);
  return true;
}

// The directory that the users file is written in, locked against another passwd until
// this one ends, so that each reads the file the one before it wrote. A directory that
// every user may write is refused: anyone could put a file of their own in place of the
// new one, or take the lock.
int LockUsersDirectory(const std::string& target, std::string& why) {
  const std::string directory = DirName(target);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    why = directory + ": " + std::strerror(errno);
  } else if ((st.st_mode & S_IWOTH) != 0) {
    why = directory + ": every user may write this directory, so anyone could change the " +
          "users file in it; give the users file a directory of its own that only its owner " +
          "writes";
  } else if (flock(fd, LOCK_EX) != 0) {
    why = directory + ": cannot lock it: " + std::strerror(errno);
  } else {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  return -1;
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t put = write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    at += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes text in place of the file at path: to a new file beside it, made by this call
// alone (mkstemp, mode 0600) and given the old file's owner and mode, then renamed over
// it, so that the service never reads half a file. directory is path's, open.
bool ReplaceFile(const std::string& path, int directory, const std::string& text,
                 std::string& why) {
  struct stat old {};
  const bool existed = stat(path.c_str(), &old) == 0;
  std::string fresh = path + ".XXXXXX";
  const int fd = mkostemp(fresh.data(), O_CLOEXEC);
  if (fd < 0) {
    why = fresh + ": " + std::strerror(errno);
    return false;
  }
  bool written = true;
  if (existed) {
    written = fchown(fd, old.st_uid, old.st_gid) == 0 && fchmod(fd, old.st_mode & 07777) == 0;
  }
  written = written && WriteAll(fd, text) && fsync(fd) == 0;
  const int saved = errno;
  written = close(fd) == 0 && written;
  if (!written || rename(fresh.c_str(), path.c_str()) != 0) {
    why = fresh + ": " + std::strerror(written ? errno : saved);
    unlink(fresh.c_str());
    return false;
  }
  static_cast<void>(fsync(directory));
  return true;
}

// The user's line written into the users file at target, under the directory's lock.
// Whether the users file's text has no line of user yet; a file that does not parse
// counts as having none.
bool IsNewUser(const std::string& old_text, const std::string& user) {
  UsersFile users;
  LineError error;
  return !ParseUsersFile(old_text, users, error) || FindUser(users, user) == nullptr;
}

// A new user's name, USER.DOMAIN, may be one the zone holds already, a host's (ns, www)
// that the user's first update would take over. Said, not refused: the name server may be
// out of reach here, and a name a former user left is the same to it.
void WarnOfNamesTheZoneHolds(const User& user, const Settings& settings) {
  for (const DomainSettings& domain : settings.domains) {
    if (!UserMayUseDomain(user, domain.name)) {
      continue;
    }
    std::string name = user.name + "." + domain.name;
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (AskNameInZone(domain.primary, name, 2000) == NameInZone::kHeld) {
      Say("zonewardend: passwd: warning: the zone already holds %s; the first update of "
          "%s replaces its addresses\n",
          name.c_str(), user.name.c_str());
    }
  }
}

int WriteUserLine(const CommandLine& line, const Settings& settings, const std::string& target,
                  int directory, const std::string& hash) {
  std::string old_text;
  std::string why;
  if (access(target.c_str(), F_OK) == 0 && !ReadTextFile(target, kUsersFileLimit, old_text, why)) {
    Say("zonewardend: %s: %s\n", target.c_str(), why.c_str());
    return kConfigStatus;
  }
  const bool new_user = IsNewUser(old_text, line.user);
  const std::string text = ReplaceUserLine(old_text, line.user, hash, line.domains);
  UsersFile users;
  LineError error;
  if (!ParseUsersFile(text, users, error)) {
    Say("zonewardend: passwd: %s:%zu: %s\n", target.c_str(), error.line, error.what.c_str());
    return kConfigStatus;
  }
  const std::vector<LineError> unknown = CheckUserDomains(users, settings);
  if (!unknown.empty()) {
    Say("zonewardend: passwd: %s:%zu: %s\n", target.c_str(), unknown.front().line,
        unknown.front().what.c_str());
    return kConfigStatus;
  }
  if (!ReplaceFile(target, directory, text, why)) {
    Say("zonewardend: passwd: %s\n", why.c_str());
    return 1;
  }
  if (new_user) {
    if (const User* user = FindUser(users, line.user)) {
      WarnOfNamesTheZoneHolds(*user, settings);
    }
  }
  return 0;
}

int RunPasswd(const CommandLine& line, const Settings& settings) {
  std::string password;
  if (!ReadPassword(password) || password.empty()) {
    Say("zonewardend: passwd: give the password as one line on standard input, "
        "1 to %zu bytes\n",
        kPasswordLimit);
    return kUsageStatus;
  }
  const std::optional<std::string> hash = HashPassword(password);
  password.assign(password.size(), '\0');
  if (!hash) {
    Say("zonewardend: passwd: a password of 1 to %zu bytes, without NUL, "
        "is what a record carries\n",
        kPasswordLimit);
    return kUsageStatus;
  }
  std::string target;
  std::string why;
  if (!UsersFileTarget(settings.users_path, target, why)) {
    Say("zonewardend: passwd: %s\n", why.c_str());
    return kConfigStatus;
  }
  const int directory = LockUsersDirectory(target, why);
  if (directory < 0) {
    Say("zonewardend: passwd: %s\n", why.c_str());
    return kConfigStatus;
  }
  const int status = WriteUserLine(line, settings, target, directory, *hash);
  close(directory);
  return status;
}

std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A hash cheaper than the default makes a right password's check quicker than another
// user's; a wrong one's is padded to the default's work, but the user's hash is also the
// cheaper one to guess at should the file leak.
void WarnOfCheapHashes(const Settings& settings, const UsersFile& users) {
  for (const User& user : users.users) {
    if (!CostsTheDefault(user.hash)) {
      Say("zonewardend: warning: %s:%zu: the hash of %s is not of the default method and "
          "cost; zonewardend passwd %s makes a new one\n",
          settings.users_path.c_str(), user.line, user.name.c_str(), user.name.c_str());
    }
  }
}

// --- start-up -------------------------------------------------------------------------------

// The soft file limit raised to the hard one: the number of descriptors the service has.
rlim_t RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return rlim_t{1} << 20;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    static_cast<void>(setrlimit(RLIMIT_NOFILE, &limit));
    static_cast<void>(getrlimit(RLIMIT_NOFILE, &limit));
  }
  return limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
}

// The descriptors the dyndns2 listener's connections may take of the limit.
rlim_t HttpShare(const Settings& settings) {
  return settings.http.enabled ? rlim_t{settings.http.max_connections} : 0;
}

// Whether the connection limits fit the file limit. Past it a full listener would leave
// the other one without descriptors, the record port with a single connection at worst,
// so such settings are refused before the start rather than found out under load.
bool CheckFileLimit(const Settings& settings, rlim_t files, std::string& why) {
  const rlim_t http = HttpShare(settings);
  const auto show = [](rlim_t n) { return std::to_string(static_cast<unsigned long long>(n)); };
  const std::string budget = "the file limit is " + show(files) + ", of which the service keeps " +
                             show(kDescriptorMargin) + " for itself";
  if (settings.max_connections != 0) {
    const rlim_t wanted = kDescriptorMargin + http + settings.max_connections;
    if (wanted > files) {
      why = "max-connections " + show(settings.max_connections) +
            (http != 0 ? " and http-max-connections " + show(http) : std::string()) + " take " +
            show(wanted - kDescriptorMargin) + " descriptors, but " + budget +
            "; lower them or raise the limit (LimitNOFILE=, ulimit -n)";
      return false;
    }
    return true;
  }
  if (kDescriptorMargin + http + kLeastRecordConnections > files) {
    why = "http-max-connections " + show(http) + " leaves the record port fewer than " +
          show(kLeastRecordConnections) + " connections: " + budget +
          "; lower it or raise the limit (LimitNOFILE=, ulimit -n)";
    return false;
  }
  return true;
}

std::uint32_t ConnectionLimit(const Settings& settings, rlim_t files) {
  if (settings.max_connections != 0) {
    return settings.max_connections;
  }
  // The dyndns2 listener's connections take descriptors of the same limit: the records'
  // leave them room, or a full record port would leave HTTPS clients refused.
  const rlim_t margin = kDescriptorMargin + HttpShare(settings);
  const rlim_t connections = std::min<rlim_t>(files - margin, rlim_t{1} << 24);
  return static_cast<std::uint32_t>(connections);
}

int Listen(const Endpoint& endpoint, bool reuse_port, std::string& why) {
  const bool v4 = endpoint.address.family == IpFamily::kV4;
  const int fd = socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  const int on = 1;
  static_cast<void>(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
  if (reuse_port && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(endpoint.port);
    std::memcpy(&in.sin_addr, endpoint.address.bytes.data(), 4);
    std::memcpy(&address, &in, sizeof in);
    length = sizeof in;
  } else {
    // The IPv4 listener takes IPv4 clients; this one IPv6 clients only.
    static_cast<void>(setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on));
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(endpoint.port);
    std::memcpy(&in6.sin6_addr, endpoint.address.bytes.data(), 16);
    std::memcpy(&address, &in6, sizeof in6);
    length = sizeof in6;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The dyndns2 listeners of the settings, unless systemd handed its own over; none where
// the settings have no http-listen line, and handed-over ones are closed then.
bool OpenHttpListener(Service& service) {
  const HttpSettings& http = service.settings.http;
  std::vector<int>& listeners = service.http.listeners;
  if (!http.enabled) {
    if (!listeners.empty()) {
      Say("zonewardend: the socket unit passes https listeners, but the settings have no "
          "http-listen line; they are not served\n");
      for (const int fd : listeners) {
        close(fd);
      }
      listeners.clear();
    }
    return true;
  }
  if (!listeners.empty()) {
    return true;
  }
  for (const Endpoint& endpoint : http.listen) {
    std::string why;
    const int fd = Listen(endpoint, service.settings.reuse_port, why);
    if (fd < 0) {
      Say("zonewardend: http-listen on %s port %u: %s\n",
          FormatIpAddress(endpoint.address).view().data(), endpoint.port, why.c_str());
      return false;
    }
    listeners.push_back(fd);
  }
  return true;
}

// The listeners systemd hands over (zonewardend.socket), or those of the settings. The
// socket units name the dyndns2 listener "https" (FileDescriptorName=); every other one
// takes records.
bool OpenListeners(Service& service) {
  char** names = nullptr;
  const int passed = sd_listen_fds_with_names(1, &names);
  if (passed > 0) {
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + passed; ++fd) {
      const int flags = fcntl(fd, F_GETFL);
      static_cast<void>(fcntl(fd, F_SETFL, flags | O_NONBLOCK));
      const char* name = names != nullptr ? names[fd - SD_LISTEN_FDS_START] : nullptr;
      if (name != nullptr && std::strcmp(name, "https") == 0) {
        service.http.listeners.push_back(fd);
      } else {
        service.listeners.push_back(fd);
      }
    }
    for (int i = 0; names != nullptr && i < passed; ++i) {
      free(names[i]);
    }
    free(names);
    // Started by the record port's socket alone (zonewardend-https.socket not running):
    // the records are served all the same, and the dyndns2 listener is off, since an
    // unprivileged service can't take port 443 itself.
    if (service.settings.http.enabled && service.http.listeners.empty()) {
      Say("zonewardend: http-listen: the service manager passed no https listener "
          "(zonewardend-https.socket); the dyndns2 listener is off\n");
      service.settings.http.enabled = false;
    }
    return OpenHttpListener(service);
  }
  for (const Endpoint& endpoint : service.settings.listen) {
    std::string why;
    const int fd = Listen(endpoint, service.settings.reuse_port, why);
    if (fd < 0) {
      Say("zonewardend: listen on %s port %u: %s\n",
          FormatIpAddress(endpoint.address).view().data(), endpoint.port, why.c_str());
      return false;
    }
    service.listeners.push_back(fd);
  }
  return OpenHttpListener(service);
}

// One password worker for each core the service may run on but one, which the event loop
// keeps for the connections already checked; one at the least. The cores are those of
// the service's affinity, which a unit's CPUAffinity= or taskset sets, not all the
// machine's.
unsigned PasswordWorkers() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  return cores > 1 ? cores - 1 : 1;
}

}  // namespace

}  // namespace zonewardend

int main(int argc, char** argv) {
  using namespace zonewardend;
  CommandLine line;
  if (!ReadCommandLine(argc, argv, line)) {
    PrintUsage(stderr);
    return kUsageStatus;
  }
  if (line.help) {
    PrintUsage(stdout);
    return 0;
  }

  Service service;
  service.settings_path = line.config;
  std::string message;
  if (!LoadSettings(line.config, service.settings, message)) {
    Say("zonewardend: %s\n", message.c_str());
    return kConfigStatus;
  }
  if (line.passwd) {
    return RunPasswd(line, service.settings);
  }
  if (!LoadKeys(service.settings, service.keys, message) ||
      !LoadUsers(service.settings, service.users, message)) {
    Say("zonewardend: %s\n", message.c_str());
    return kConfigStatus;
  }
  const HttpSettings& http = service.settings.http;
  if (http.enabled && !http.cleartext && !LoadTlsCredentials(http, service.http.tls, message)) {
    Say("zonewardend: %s\n", message.c_str());
    return kConfigStatus;
  }
  const rlim_t files = RaiseFileLimit();
  if (!CheckFileLimit(service.settings, files, message)) {
    Say("zonewardend: %s: %s\n", line.config.c_str(), message.c_str());
    return kConfigStatus;
  }
  if (line.check_config) {
    WarnOfCheapHashes(service.settings, service.users);
    static_cast<void>(std::printf("%s: %s, %s: good\n", line.config.c_str(),
                                  Plural(service.settings.domains.size(), "domain").c_str(),
                                  Plural(service.users.users.size(), "user").c_str()));
    return 0;
  }

  if (!BlockSignals()) {
    Say("zonewardend: the signal mask: %s\n", std::strerror(errno));
    return 1;
  }
  service.max_connections = ConnectionLimit(service.settings, files);
  if (!OpenListeners(service)) {
    return 1;
  }
  if (!CheckCleartextListeners(service, message)) {
    Say("zonewardend: %s\n", message.c_str());
    return kConfigStatus;
  }
  if (!OpenNameServerSockets(service)) {
    Say("zonewardend: the name servers' sockets: %s\n", std::strerror(errno));
    return 1;
  }
  if (service.settings.http.enabled && !StartHttp(service, message)) {
    Say("zonewardend: the dyndns2 listener: %s\n", message.c_str());
    return kConfigStatus;
  }
  if (!StartPasswordChecks(service.passwords, PasswordWorkers())) {
    Say("zonewardend: the password workers: %s\n", std::strerror(errno));
    return 1;
  }
  Say("zonewardend: ready: %s, %s, up to %u connections\n",
      Plural(service.settings.domains.size(), "domain").c_str(),
      Plural(service.users.users.size(), "user").c_str(), service.max_connections);

  const int status = RunLoop(service);
  // At once: the workers may be in a check, which nothing waits for.
  static_cast<void>(std::fflush(stderr));
  _exit(status);
}
