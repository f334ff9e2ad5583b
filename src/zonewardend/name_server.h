#pragma once

// The service's side of the exchanges with the name servers: one UDP socket for each
// address family, on a port the system picks, the pending updates keyed by their message
// ids, and their ends when the answer comes or the time is up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zonewardend/dns_update.h"
#include "zonewardend/service.h"

namespace zonewardend {

// Opens the sockets the configured primaries need. False, with errno set, on failure.
[[nodiscard]] bool OpenNameServerSockets(Service& service);

// What became of an update, for the record pipeline.
struct UpdateEnd {
  UpdateOwner owner;
  std::string name;
  IpAddress address;
  Answer answer;  // kind kNoAnswer when the time ran out
  std::size_t domain = 0;
  bool query = false;  // the end of a StartQuery: answer kAccepted when it was answered
  bool holds = false;  // a query's answer: the name's set is address alone
};

// Builds, signs and sends the update of name to address (its A set for an IPv4 address,
// its AAAA set for an IPv6 one) for owner, or queues it while as many updates as the name
// server is given at once are in flight. False when the message could not be built or
// sent, with the reason in error (never the secret); the caller answers dnserr then. A
// queued update that can't be sent in its turn ends with kNoAnswer.
[[nodiscard]] bool StartUpdate(Service& service, const UpdateOwner& owner, std::size_t domain,
                               std::string_view name, const IpAddress& address,
                               std::array<char, 160>& error);

// Asks the name server, as StartUpdate sends an update and with the same turns, whether
// the name's set is address alone. It ends as an update does, with query set, within half
// the settings' update-timeout, so that an update after it still ends within the time a
// client waits for its reply.
[[nodiscard]] bool StartQuery(Service& service, const UpdateOwner& owner, std::size_t domain,
                              std::string_view name, const IpAddress& address,
                              std::array<char, 160>& error);

enum class NameInZone { kHeld, kAbsent, kUnknown };

// Asks primary whether the zone holds name at all (NOERROR to a query of its A set, with
// or without an answer: some type or a name below it), waiting at most wait_ms. For the
// passwd command, which runs outside the loop and may wait: a user of a name the zone
// already holds would replace its addresses with the first update. kUnknown where no
// answer came or it could not be read.
NameInZone AskNameInZone(const Endpoint& primary, std::string_view name, int wait_ms);

// Reads what came in on socket fd; the updates it ends go to ended.
void ReadNameServerAnswers(Service& service, int fd, std::vector<UpdateEnd>& ended);

// Sends again the updates whose resend time has come and ends those whose time is up
// (into ended); gives the time of the next of these, or -1 for none.
Millis RunUpdateTimers(Service& service, Millis now, std::vector<UpdateEnd>& ended);

}  // namespace zonewardend
