#pragma once

// The dyndns2 listener: HTTPS (or, where the settings say so, plain HTTP) through
// libmicrohttpd, driven by the service's own event loop.
//
// MHD runs in its external mode with its epoll set (MHD_USE_EPOLL) inside the loop's, and
// never starts a thread: every callback of it runs in the loop's thread, inside MHD_run,
// so a request reads and changes the service's state (users, limits per source, pending
// updates) as a record does, without a lock. The service accepts the connections itself
// and hands them to MHD (MHD_add_connection), so that one table of sources limits the
// connections of both listeners, and so that it can end a connection whose request is
// not whole within the settings' time, which MHD's own timeout (of idleness) does not.
// A request waits for its password check and its updates suspended
// (MHD_suspend_connection), and is resumed when its reply is known.

#include <string>

#include "zonewardend/name_server.h"
#include "zonewardend/password_checks.h"
#include "zonewardend/service.h"

namespace zonewardend {

// With http-cleartext yes, whether every https listener is on a loopback address: the
// settings' http-listen addresses are checked as they are read, but a socket unit's listeners
// are bound where the unit says. false with the reason in why.
[[nodiscard]] bool CheckCleartextListeners(const Service& service, std::string& why);

// Reads the TLS certificate and key of the settings; false with the reason in why. Done
// at the start, and on SIGHUP, when a refused pair leaves the old one in force.
[[nodiscard]] bool LoadTlsCredentials(const HttpSettings& settings,
                                      std::shared_ptr<TlsCredentials>& credentials,
                                      std::string& why);

// Starts MHD for service.http.listeners (open already). False with the reason in why.
[[nodiscard]] bool StartHttp(Service& service, std::string& why);

// Takes every waiting connection of the listener.
void AcceptHttpClients(Service& service, int listener);

// Lets MHD do what its sockets and timers ask for.
void RunHttp(Service& service);

// Shuts down the connections whose request has not come within its time; gives the time
// of the next such deadline, or of MHD's own next timer, or -1.
Millis RunHttpTimers(Service& service, Millis now);

// The certificate and key read again, on SIGHUP.
void ReloadTls(Service& service);

void HandleHttpPasswordResult(Service& service, const PasswordResult& result);
// For a check held behind its source's others (updates.cpp): whether the request still
// waits for it, and its abuse reply if the source's failures reached the limit meanwhile.
bool HttpRequestWaits(const Service& service, std::size_t id);
void AnswerHttpAbuse(Service& service, std::size_t id);
void HandleHttpUpdateEnd(Service& service, const UpdateEnd& end);
// A query found the name holding the address already: the item is nochg.
void HandleHttpUnchanged(Service& service, const UpdateEnd& end);

}  // namespace zonewardend
