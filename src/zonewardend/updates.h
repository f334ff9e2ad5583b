#pragma once

// The record pipeline: what the service does with each whole record a connection brings,
// through the checks, the password workers and the name server, to the reply.

#include <cstddef>
#include <string>
#include <string_view>

#include "zonewardend/name_server.h"
#include "zonewardend/password_checks.h"
#include "zonewardend/service.h"

namespace zonewardend {

// The connection's buffer holds a whole record.
void HandleRecord(Service& service, std::size_t slot);

// A record's or a request's password check, job.source set: queued for the workers, or
// held behind the source's checks under way (MayQueueCheck) until one of them ends. The
// record's connection or the request waits meanwhile as it would for a worker.
void StartPasswordCheck(Service& service, PasswordJob job);

void HandlePasswordResult(Service& service, const PasswordResult& result);

void HandleUpdateEnd(Service& service, const UpdateEnd& end);

// The users file was read again, old_users the one it replaced: every connection whose
// user's line changed or went loses its checked mark, so that its next record, a resend
// too, is checked against the line now in force; a check that waits for a worker is made
// against that line as well.
void ForgetChangedUsers(Service& service, const UsersFile& old_users);

// The source a peer counts as for the per-source limits (SourcePrefix, with the settings'
// IPv6 prefix): the key of service.sources.
IpAddress SourceOf(const Service& service, const IpAddress& peer);

// The source's failed password checks within the settings' window; the record
// listener and the dyndns2 listener count them together.
std::size_t RecentFailures(Service& service, const IpAddress& peer, Millis now);
void CountFailure(Service& service, const IpAddress& peer, Millis now);

// The key of names_set for name's set of address's family.
std::string NameSetKey(std::string_view name, const IpAddress& address);

}  // namespace zonewardend
