#include "zonewardend/http.h"

#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "zonewardend/dyndns.h"
#include "zonewardend/file_read.h"
#include "zonewardend/log_text.h"
#include "zonewardend/say.h"
#include "zonewardend/updates.h"

namespace zonewardend {

namespace {

// The pairs not yet freed, the current one and those that open connections still hold;
// logged at each reload, where a count that grows with the reloads would show a leak.
std::size_t tls_pairs_alive = 0;

}  // namespace

// The certificate chain and key the handshakes are served with; replaced whole on a
// reload, so that a handshake under way keeps the pair it began with.
struct TlsCredentials {
  static constexpr unsigned kMostChain = 8;
  std::array<gnutls_pcert_st, kMostChain> chain{};
  unsigned count = 0;
  gnutls_privkey_t key = nullptr;

  TlsCredentials() { ++tls_pairs_alive; }
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
  ~TlsCredentials() {
    --tls_pairs_alive;
    for (unsigned i = 0; i < count; ++i) {
      gnutls_pcert_deinit(&chain[i]);
    }
    if (key != nullptr) {
      gnutls_privkey_deinit(key);
    }
  }
};

namespace {

constexpr const char* kRealm = "zonewarden";

// GnuTLS asks for the certificate with no pointer of the caller's; the one service of the
// process is where its current pair is.
Service* tls_service = nullptr;

// The current pair, which the session's connection holds from now until it closes: GnuTLS
// keeps pointers into it for the rest of the handshake (the key signs, or decrypts the
// client's secret, a flight later). A connection asked again keeps the pair it was given.
int CertificateFor(gnutls_session_t session, const gnutls_datum_t* /*ca_names*/, int /*ca_count*/,
                   const gnutls_pk_algorithm_t* /*algorithms*/, int /*algorithm_count*/,
                   gnutls_pcert_st** chain, unsigned int* chain_length, gnutls_privkey_t* key) {
  if (tls_service == nullptr) {
    return -1;
  }
  HttpListener& http = tls_service->http;
  const auto by_session = http.sessions.find(session);
  if (by_session == http.sessions.end()) {
    return -1;
  }
  const auto held = http.connections.find(by_session->second);
  if (held == http.connections.end()) {
    return -1;
  }
  if (!held->second.tls) {
    held->second.tls = http.tls;
  }
  if (!held->second.tls) {
    return -1;
  }
  TlsCredentials& credentials = *held->second.tls;
  *chain = credentials.chain.data();
  *chain_length = credentials.count;
  *key = credentials.key;
  return 0;
}

IpAddress PeerOf(const sockaddr* from, std::uint16_t& port) {
  IpAddress peer;
  port = 0;
  if (from == nullptr) {
    return peer;
  }
  if (from->sa_family == AF_INET) {
    sockaddr_in v4;
    // Copied out instead of read through a cast pointer, which avoids reading the bytes as a type
    // they may not be aligned for.
    std::memcpy(&v4, from, sizeof v4);
    std::memcpy(peer.bytes.data(), &v4.sin_addr, 4);
    port = ntohs(v4.sin_port);
  } else if (from->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, from, sizeof v6);
    peer.family = IpFamily::kV6;
    std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
    port = ntohs(v6.sin6_port);
  }
  return peer;
}

void ForgetSource(Service& service, const IpAddress& peer) {
  const auto found = service.sources.find(SourceOf(service, peer));
  if (found != service.sources.end() && SourceIdle(found->second)) {
    service.sources.erase(found);
  }
}

void Log(const HttpRequest& request, ReplyCode code, std::string_view name,
         std::string_view address, std::string_view detail = {}) {
  Outcome outcome;
  outcome.code = code;
  outcome.username = request.username;
  outcome.name = name;
  outcome.address = address;
  outcome.peer = request.peer;
  outcome.port = request.port;
  outcome.detail = detail;
  // The line is passed as an argument, not as the format, because it holds the client's text,
  // which may contain a percent sign.
  Say("%s\n", OutcomeLogLine(outcome).c_str());
}

// The request's reply is known: out it goes at MHD's next call of the handler, which a
// suspended connection gets once it is resumed.
void Finish(HttpRequest& request, unsigned status, std::string body) {
  // The reply is stored before the resume, since the handler that then runs reads done, status and
  // body.
  request.done = true;
  request.status = status;
  request.body = std::move(body);
  // BeginRequest can finish a request before suspending it; there is nothing to resume then, and
  // AnswerRequest queues the reply itself.
  if (request.suspended) {
    request.suspended = false;
    MHD_resume_connection(request.connection);
  }
}

void FinishItems(HttpRequest& request) {
  std::string body;
  for (const HttpItem& item : request.items) {
    ReplyCode code = item.code;
    // A name stays kGood when no update of it failed. If none was needed either, changed is still
    // false and the line says nochg; with the A set unchanged and the AAAA set accepted it says
    // good.
    if (code == ReplyCode::kGood && !item.changed) {
      code = ReplyCode::kNochg;
    }
    body += DyndnsLine(code, request.address);
  }
  Finish(request, 200, std::move(body));
}

// Every reply closes its connection: a request's time then runs from the connection's
// start to its reply, and no idle connection waits for a second request.
MHD_Result QueueReply(MHD_Connection* connection, unsigned status, const std::string& body) {
  // MHD takes a pointer to non-const data, hence the local string; MUST_COPY makes the library
  // keep its own copy, so this one may end with the function.
  std::string copy = body;
  MHD_Response* response =
      MHD_create_response_from_buffer(copy.size(), copy.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) {
    return MHD_NO;
  }
  static_cast<void>(MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                            "text/plain; charset=us-ascii"));
  static_cast<void>(MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close"));
  // The 401 reply needs the WWW-Authenticate header with the realm, which the basic auth call
  // adds; the other replies are queued as they are.
  const MHD_Result queued = status == MHD_HTTP_UNAUTHORIZED
                                ? MHD_queue_basic_auth_fail_response(connection, kRealm, response)
                                : MHD_queue_response(connection, status, response);
  // This gives up the reference held here; a queued response keeps its own until it is sent.
  MHD_destroy_response(response);
  return queued;
}

void Wipe(char* text) {
  if (text != nullptr) {
    std::memset(text, 0, std::strlen(text));
    MHD_free(text);
  }
}

// Everything the request's headers decide before the password check, which goes to a
// worker while the connection waits suspended.
void BeginRequest(Service& service, HttpRequest& request) {
  if (RecentFailures(service, request.peer, Now()) >= service.settings.max_failures) {
    Log(request, ReplyCode::kAbuse, {}, {});
    Finish(request, 200, "abuse\n");
    return;
  }
  char* password = nullptr;
  char* username = MHD_basic_auth_get_username_password(request.connection, &password);
  if (username == nullptr || password == nullptr) {
    // The clients' first try, which asks for the credentials; no password was checked.
    Wipe(username);
    Wipe(password);
    Finish(request, MHD_HTTP_UNAUTHORIZED, "badauth\n");
    return;
  }
  request.username = username;
  PasswordJob job;
  job.http = true;
  job.slot = request.id;
  job.username = request.username;
  job.password = password;
  Wipe(username);
  Wipe(password);
  if (const User* user = FindUser(service.users, request.username)) {
    job.user = *user;
  }
  const char* hostnames =
      MHD_lookup_connection_value(request.connection, MHD_GET_ARGUMENT_KIND, "hostname");
  request.hostnames = hostnames != nullptr ? hostnames : "";
  if (const char* myip =
          MHD_lookup_connection_value(request.connection, MHD_GET_ARGUMENT_KIND, "myip")) {
    request.myip = myip;
  }
  MHD_suspend_connection(request.connection);
  request.suspended = true;
  job.source = SourceOf(service, request.peer);
  StartPasswordCheck(service, std::move(job));
}

MHD_Result AnswerRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*upload*/, std::size_t* upload_size,
                         void** context) {
  Service& service = *static_cast<Service*>(cls);
  *upload_size = 0;  // a body, if any, is not read
  // MHD calls this handler more than once for a request. The context is null at the first call; a
  // later call finds the request and sends its reply if it is done, or returns MHD_YES to go on
  // waiting.
  if (*context != nullptr) {
    const HttpRequest& request = *static_cast<const HttpRequest*>(*context);
    return request.done ? QueueReply(connection, request.status, request.body) : MHD_YES;
  }
  const auto held = service.http.connections.find(connection);
  if (held == service.http.connections.end()) {
    return MHD_NO;
  }
  held->second.deadline = 0;  // the request has come whole
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    // Refused here and below before an HttpRequest exists, so the context stays null and
    // RequestCompleted has nothing to erase.
    return QueueReply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "badrequest\n");
  }
  if (!IsUpdatePath(url)) {
    return QueueReply(connection, MHD_HTTP_NOT_FOUND, "badrequest\n");
  }
  const std::uint32_t id = service.http.next_id++;
  // The context will point at this map element, so it has to stay in place until RequestCompleted
  // erases it.
  HttpRequest& request = service.http.requests[id];
  request.id = id;
  request.connection = connection;
  request.peer = held->second.peer;
  request.port = held->second.port;
  *context = &request;
  BeginRequest(service, request);
  // Abuse and missing credentials are decided at once and answered in this call; otherwise the
  // connection is suspended by now and MHD_YES leaves it waiting.
  return request.done ? QueueReply(connection, request.status, request.body) : MHD_YES;
}

void RequestCompleted(void* cls, MHD_Connection* /*connection*/, void** context,
                      MHD_RequestTerminationCode /*why*/) {
  if (*context == nullptr) {
    return;
  }
  Service& service = *static_cast<Service*>(cls);
  // After this, a password result or update end for the id finds no request. An update already
  // under way is not stopped.
  service.http.requests.erase(static_cast<HttpRequest*>(*context)->id);
  *context = nullptr;
}

void ConnectionEvent(void* cls, MHD_Connection* connection, void** /*socket_context*/,
                     MHD_ConnectionNotificationCode code) {
  Service& service = *static_cast<Service*>(cls);
  HttpListener& http = service.http;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    HttpConnection held;
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* from =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    held.fd = fd != nullptr ? fd->connect_fd : -1;
    held.peer = PeerOf(from != nullptr ? from->client_addr : nullptr, held.port);
    held.deadline = Now() + Millis{service.settings.http.timeout} * 1000;
    if (const MHD_ConnectionInfo* tls =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION)) {
      held.session = tls->tls_session;
      http.sessions[held.session] = connection;
    }
    http.connections[connection] = held;
    ++service.sources[SourceOf(service, held.peer)].connections;
    return;
  }
  const auto found = http.connections.find(connection);
  if (found == http.connections.end()) {
    return;
  }
  const IpAddress peer = found->second.peer;
  if (found->second.session != nullptr) {
    http.sessions.erase(found->second.session);
  }
  // Its pair goes with it where no other connection holds it and a reload replaced it.
  http.connections.erase(found);
  const auto source = service.sources.find(SourceOf(service, peer));
  if (source != service.sources.end() && source->second.connections > 0) {
    --source->second.connections;
  }
  ForgetSource(service, peer);
}

void UpdateItem(Service& service, HttpRequest& request, std::size_t index, const ResolvedName& name,
                const IpAddress& address) {
  HttpItem& item = request.items[index];
  const IpText address_text = FormatIpAddress(address);
  std::array<char, 160> error{};
  const UpdateOwner owner{true, request.id, 0, index};
  const auto domain = static_cast<std::size_t>(name.domain - service.settings.domains.data());
  // As on the record port: an address set already is asked after, not taken on trust.
  const auto set = service.names_set.find(NameSetKey(name.view(), address));
  if (set != service.names_set.end() && set->second == address &&
      StartQuery(service, owner, domain, name.view(), address, error)) {
    ++item.updates;
    ++request.updates;
    return;
  }
  if (!StartUpdate(service, owner, domain, name.view(), address, error)) {
    Log(request, ReplyCode::kDnserr, name.view(), address_text.view(), error.data());
    item.code = ReplyCode::kDnserr;
    return;
  }
  ++item.updates;
  ++request.updates;
  ++service.counts.updates;
}

gnutls_datum_t DatumOf(std::string& text) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(text.data()),
                        static_cast<unsigned int>(text.size())};
}

// The pair from their text, read by the service's own reader: GnuTLS's reading of a path
// would take a FIFO or a device at its word.
bool ImportTlsPair(const HttpSettings& settings, std::string& certificate_text,
                   std::string& key_text, TlsCredentials& fresh, std::string& why) {
  const gnutls_datum_t certificate = DatumOf(certificate_text);
  const gnutls_datum_t key = DatumOf(key_text);
  // GnuTLS's own reading of the pair, for its check that the key is the certificate's.
  gnutls_certificate_credentials_t check = nullptr;
  int status = gnutls_certificate_allocate_credentials(&check);
  if (status >= 0) {
    status = gnutls_certificate_set_x509_key_mem2(check, &certificate, &key, GNUTLS_X509_FMT_PEM,
                                                  nullptr, 0);
    gnutls_certificate_free_credentials(check);
  }
  if (status < 0) {
    why = settings.certificate_path + " and " + settings.key_path + ": " + gnutls_strerror(status);
    return false;
  }
  fresh.count = TlsCredentials::kMostChain;
  status = gnutls_pcert_list_import_x509_raw(fresh.chain.data(), &fresh.count, &certificate,
                                             GNUTLS_X509_FMT_PEM, 0);
  if (status < 0) {
    fresh.count = 0;
    why = settings.certificate_path + ": " + gnutls_strerror(status);
    return false;
  }
  status = gnutls_privkey_init(&fresh.key);
  if (status >= 0) {
    status = gnutls_privkey_import_x509_raw(fresh.key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  }
  if (status < 0) {
    why = settings.key_path + ": " + gnutls_strerror(status);
    return false;
  }
  return true;
}

}  // namespace

bool LoadTlsCredentials(const HttpSettings& settings, std::shared_ptr<TlsCredentials>& credentials,
                        std::string& why) {
  std::string certificate;
  std::string key;
  if (!ReadTextFile(settings.certificate_path, kTlsFileLimit, certificate, why)) {
    why = settings.certificate_path + ": " + why;
    return false;
  }
  if (!ReadTextFile(settings.key_path, kTlsFileLimit, key, why)) {
    why = settings.key_path + ": " + why;
    return false;
  }
  auto fresh = std::make_shared<TlsCredentials>();
  const bool imported = ImportTlsPair(settings, certificate, key, *fresh, why);
  WipeText(key);
  if (!imported) {
    return false;
  }
  credentials = std::move(fresh);
  return true;
}

bool CheckCleartextListeners(const Service& service, std::string& why) {
  if (!service.settings.http.enabled || !service.settings.http.cleartext) {
    return true;
  }
  for (const int fd : service.http.listeners) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      why = std::string("http-cleartext yes: the https listener: ") + std::strerror(errno);
      return false;
    }
    std::uint16_t port = 0;
    const IpAddress address = PeerOf(reinterpret_cast<const sockaddr*>(&bound), port);
    if (!IsLoopback(address)) {
      why = "http-cleartext yes on the https listener the service manager passed, on " +
            std::string(FormatIpAddress(address).view()) + " port " + std::to_string(port) +
            ", which is not a loopback address, would take passwords in clear text from the "
            "network: bind the socket unit's ListenStream= to 127.0.0.1 or ::1, or give "
            "tls-certificate and tls-key";
      return false;
    }
  }
  return true;
}

bool StartHttp(Service& service, std::string& why) {
  const HttpSettings& settings = service.settings.http;
  HttpListener& http = service.http;
  // No thread flag is given, so the daemon works just when RunHttp calls it, and without a
  // listening socket it gets its clients from AcceptHttpClients.
  unsigned int flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME;
  if (!settings.cleartext) {
    // A pair that is already loaded is used as it is; the files are read here only when there is
    // none.
    if (!http.tls && !LoadTlsCredentials(settings, http.tls, why)) {
      return false;
    }
    // Set before the daemon starts, as CertificateFor reads it at the first handshake.
    tls_service = &service;
    flags |= MHD_USE_TLS;
  }
  // Without TLS the list ends before the certificate's callback.
  http.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &AnswerRequest, &service, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned int>(settings.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned int>(service.settings.max_per_source), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned int>(settings.timeout), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<std::size_t>(settings.request_limit), MHD_OPTION_NOTIFY_COMPLETED,
      &RequestCompleted, &service, MHD_OPTION_NOTIFY_CONNECTION, &ConnectionEvent, &service,
      settings.cleartext ? MHD_OPTION_END : MHD_OPTION_HTTPS_CERT_CALLBACK, &CertificateFor,
      MHD_OPTION_END);
  if (http.daemon == nullptr) {
    why = "libmicrohttpd did not start";
    return false;
  }
  // The event loop can watch this one descriptor in place of the daemon's separate sockets.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(http.daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) {
    why = "libmicrohttpd has no epoll set";
    return false;
  }
  http.daemon_epoll = info->epoll_fd;
  return true;
}

void AcceptHttpClients(Service& service, int listener) {
  HttpListener& http = service.http;
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if (RefuseAtFileLimit(service, listener)) {
        continue;
      }
      return;
    }
    std::uint16_t port = 0;
    const IpAddress peer = PeerOf(reinterpret_cast<const sockaddr*>(&from), port);
    const auto source = service.sources.find(SourceOf(service, peer));
    const std::uint32_t held = source == service.sources.end() ? 0 : source->second.connections;
    // Past either limit the connection is closed at once, as the record listener does.
    if (held >= service.settings.max_per_source ||
        http.connections.size() >= service.settings.http.max_connections) {
      close(fd);
      continue;
    }
    // MHD closes the socket itself when it can't take it.
    static_cast<void>(
        MHD_add_connection(http.daemon, fd, reinterpret_cast<const sockaddr*>(&from), length));
  }
}

void RunHttp(Service& service) {
  if (service.http.daemon != nullptr) {
    // AnswerRequest, RequestCompleted and ConnectionEvent run inside this call, on the event
    // loop's own thread, so they use Service without a lock.
    static_cast<void>(MHD_run(service.http.daemon));
  }
}

// Gives the time at which it wants to be called again, on the same clock as now, or -1 when
// nothing is due.
Millis RunHttpTimers(Service& service, Millis now) {
  HttpListener& http = service.http;
  if (http.daemon == nullptr) {
    return -1;
  }
  Millis next = -1;
  for (auto& [connection, held] : http.connections) {
    // Zero means no deadline: the request has arrived, or its connection was already shut down
    // below.
    if (held.deadline == 0) {
      continue;
    }
    // The socket is shut down, not closed, because the descriptor belongs to MHD; closing it here
    // could make MHD act on a reused number.
    if (now >= held.deadline) {
      // MHD sees the end of the stream at its next run, and closes the connection.
      static_cast<void>(shutdown(held.fd, SHUT_RDWR));
      held.deadline = 0;
      continue;
    }
    next = next < 0 ? held.deadline : std::min(next, held.deadline);
  }
  MHD_UNSIGNED_LONG_LONG wait = 0;
  if (MHD_get_timeout(http.daemon, &wait) == MHD_YES) {
    // MHD's wait is relative and unsigned, so it is capped at 60000 ms before the conversion: with
    // now at 1000, a wait of 90000 gives 61000. Waking early does no harm, as the time is then
    // worked out anew.
    const Millis at = now + static_cast<Millis>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, 60000));
    next = next < 0 ? at : std::min(next, at);
  }
  return next;
}

void ReloadTls(Service& service) {
  HttpListener& http = service.http;
  if (http.daemon == nullptr || service.settings.http.cleartext) {
    return;
  }
  std::shared_ptr<TlsCredentials> fresh;
  std::string why;
  if (!LoadTlsCredentials(service.settings.http, fresh, why)) {
    Say("TLS certificate not reloaded (SIGHUP): %s; the old one stays in force\n", why.c_str());
    return;
  }
  // The old pair stays with the connections that were given it, until the last one closes.
  http.tls = std::move(fresh);
  Say("TLS certificate reloaded (SIGHUP); %zu certificate pair%s in use\n", tls_pairs_alive,
      tls_pairs_alive == 1 ? "" : "s");
}

bool HttpRequestWaits(const Service& service, std::size_t id) {
  return service.http.requests.find(static_cast<std::uint32_t>(id)) != service.http.requests.end();
}

void AnswerHttpAbuse(Service& service, std::size_t id) {
  const auto found = service.http.requests.find(static_cast<std::uint32_t>(id));
  if (found != service.http.requests.end()) {
    Log(found->second, ReplyCode::kAbuse, {}, {});
    Finish(found->second, 200, "abuse\n");
  }
}

void HandleHttpPasswordResult(Service& service, const PasswordResult& result) {
  const auto found = service.http.requests.find(static_cast<std::uint32_t>(result.slot));
  if (found == service.http.requests.end()) {
    return;  // the request ended meanwhile
  }
  HttpRequest& request = found->second;
  const User* user = FindUser(service.users, request.username);
  if (!result.matches || user == nullptr) {
    Log(request, ReplyCode::kBadauth, {}, {});
    Finish(request, MHD_HTTP_UNAUTHORIZED, "badauth\n");
    return;
  }
  HostnameList list;
  if (!SplitHostnames(request.hostnames, list)) {
    Log(request, ReplyCode::kNumhost, {}, {});
    Finish(request, 200, "numhost\n");
    return;
  }
  const std::optional<MyIp> address = ReadMyip(
      request.myip ? std::optional<std::string_view>(*request.myip) : std::nullopt, request.peer);
  const std::string_view myip_text = request.myip ? std::string_view(*request.myip) : "";
  if (address) {
    request.address = *address;
  }
  request.items.resize(list.count);
  for (std::size_t i = 0; i < list.count; ++i) {
    ResolvedName name;
    const ReplyCode code =
        CheckHostname(list.names[i], request.username, *user, service.settings, name);
    HttpItem& item = request.items[i];
    if (code != ReplyCode::kGood) {
      Log(request, code, {}, myip_text, list.names[i]);
      item.code = code;
      continue;
    }
    item.name = name.view();
    if (!address) {
      Log(request, ReplyCode::kBadaddr, name.view(), myip_text);
      item.code = ReplyCode::kBadaddr;
      continue;
    }
    if (address->v4) {
      UpdateItem(service, request, i, name, FromIpv4(*address->v4));
    }
    if (address->v6) {
      UpdateItem(service, request, i, name, *address->v6);
    }
  }
  if (request.updates == 0) {
    FinishItems(request);
  }
}

void HandleHttpUnchanged(Service& service, const UpdateEnd& end) {
  const auto found = service.http.requests.find(static_cast<std::uint32_t>(end.owner.slot));
  if (found == service.http.requests.end()) {
    return;
  }
  HttpRequest& request = found->second;
  HttpItem& item = request.items[end.owner.item];
  Log(request, ReplyCode::kNochg, end.name, FormatIpAddress(end.address).view());
  --item.updates;
  if (--request.updates == 0) {
    FinishItems(request);
  }
}

void HandleHttpUpdateEnd(Service& service, const UpdateEnd& end) {
  const auto found = service.http.requests.find(static_cast<std::uint32_t>(end.owner.slot));
  if (found == service.http.requests.end()) {
    return;  // the request ended meanwhile; the name is set all the same
  }
  HttpRequest& request = found->second;
  HttpItem& item = request.items[end.owner.item];
  const IpText address_text = FormatIpAddress(end.address);
  if (end.answer.kind == AnswerKind::kAccepted) {
    Log(request, ReplyCode::kGood, end.name, address_text.view());
    // The code is not set back to kGood: if the other family's update failed, the line stays
    // dnserr whichever of the two ends first.
    item.changed = true;
  } else {
    std::array<char, 160> detail{};
    DescribeAnswer(end.answer, detail);
    Log(request, ReplyCode::kDnserr, end.name, address_text.view(), detail.data());
    item.code = ReplyCode::kDnserr;
  }
  --item.updates;
  // Two names with both families may give four updates: three ends just lower the count, and the
  // fourth brings it to 0 and sends all lines together.
  if (--request.updates == 0) {
    FinishItems(request);
  }
}

}  // namespace zonewardend
