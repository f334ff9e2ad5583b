#include "zonewardend/updates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "zonewardend/http.h"
#include "zonewardend/log_text.h"
#include "zonewardend/loop.h"
#include "zonewardend/record_check.h"
#include "zonewardend/say.h"

namespace zonewardend {

namespace {

std::string_view Username(const std::array<char, zonewarden::kRecordLength>& record) {
  return zonewarden::TextBeforeNul(std::span<const char>(record.data(), 20));
}

std::string_view IpField(const std::array<char, zonewarden::kRecordLength>& record) {
  return zonewarden::TextBeforeNul(std::span<const char>(record.data() + 40, 16));
}

void Log(const Connection& connection, ReplyCode code, std::string_view name,
         std::string_view address, std::string_view detail = {}) {
  Outcome outcome;
  outcome.code = code;
  outcome.username = Username(connection.pending);
  outcome.name = name;
  outcome.address = address;
  outcome.peer = connection.peer;
  outcome.port = connection.port;
  outcome.detail = detail;
  Say("%s\n", OutcomeLogLine(outcome).c_str());
}

// A refusal: logged, the reply if the connection has had none, and the close.
void Refuse(Service& service, std::size_t slot, ReplyCode code, std::string_view name = {},
            std::string_view detail = {}) {
  Log(service.connections[slot], code, name, IpField(service.connections[slot].pending), detail);
  SendReply(service, slot, code, {});
  CloseConnection(service, slot);
}

}  // namespace

IpAddress SourceOf(const Service& service, const IpAddress& peer) {
  return SourcePrefix(peer, service.settings.ipv6_source_prefix);
}

// Failed password checks of one source within the settings' window, the older ones
// forgotten.
std::size_t RecentFailures(Service& service, const IpAddress& peer, Millis now) {
  const auto found = service.sources.find(SourceOf(service, peer));
  if (found == service.sources.end()) {
    return 0;
  }
  const Millis window = Millis{service.settings.failure_window} * 1000;
  auto& failures = found->second.failures;
  failures.erase(failures.begin(),
                 std::upper_bound(failures.begin(), failures.end(), now - window));
  return failures.size();
}

void CountFailure(Service& service, const IpAddress& peer, Millis now) {
  auto& failures = service.sources[SourceOf(service, peer)].failures;
  failures.push_back(now);
  while (failures.size() > service.settings.max_failures) {
    failures.erase(failures.begin());
  }
}

// IPv4 keeps the bare name, which is what UpdateName looks up; the suffix gives a name's IPv6
// address an entry of its own, so neither overwrites the other.
std::string NameSetKey(std::string_view name, const IpAddress& address) {
  std::string key(name);
  if (address.family == IpFamily::kV6) {
    key += " AAAA";
  }
  return key;
}

namespace {

void Accept(const Service& service, Connection& connection, bool failed) {
  connection.accepted = connection.pending;
  connection.has_accepted = !connection.user_changed;
  connection.user_changed = false;
  connection.accepted_failed = failed;
  connection.accepted_memory = service.names_changed;
}

void RememberAddress(Service& service, const std::string& key, const IpAddress& address) {
  const auto [set, fresh] = service.names_set.try_emplace(key, address);
  if (!fresh && set->second != address) {
    set->second = address;
    ++service.names_changed;
  }
}

void ForgetAddress(Service& service, const std::string& key) {
  if (service.names_set.erase(key) > 0) {
    ++service.names_changed;
  }
}

// The name and the address a record whose password was checked asks for, as the users
// file and the settings have them now: false where its user went or may no longer use
// the name. The record's password is forgotten either way.
bool ResolveChecked(const Service& service, const Connection& connection, RecordFields& fields,
                    ResolvedName& name, Ipv4Address& address) {
  std::optional<ResolvedName> resolved;
  std::optional<Ipv4Address> resolved_address;
  if (const User* user = FindUser(service.users, fields.username.view())) {
    resolved = ResolveName(fields, *user, service.settings);
    resolved_address = ResolveAddress(fields, PeerIpv4(connection.peer));
  }
  ForgetPassword(fields);
  if (!resolved || !resolved_address) {
    return false;
  }
  name = *resolved;
  address = *resolved_address;
  return true;
}

// A resend of the record a connection had accepted: true when the service's memory still
// holds the record's address for its name, as it did when the record was accepted. The
// common case is one comparison; only after a name was forgotten or changed does a resend
// look its own name up.
bool StillRemembered(Service& service, Connection& connection) {
  if (connection.accepted_memory == service.names_changed) {
    return true;
  }
  const auto record = zonewarden::RecordFromBytes(
      std::span<const char, zonewarden::kRecordLength>(connection.accepted));
  std::optional<RecordFields> fields = ReadFields(record);
  if (!fields) {
    return false;
  }
  ResolvedName name;
  Ipv4Address address;
  if (!ResolveChecked(service, connection, *fields, name, address)) {
    return false;
  }
  const auto set = service.names_set.find(std::string(name.view()));
  if (set == service.names_set.end() || set->second != FromIpv4(address)) {
    return false;
  }
  connection.accepted_memory = service.names_changed;
  return true;
}

std::size_t DomainIndex(const Service& service, const DomainSettings* domain) {
  return static_cast<std::size_t>(domain - service.settings.domains.data());
}

// The record passed every check: the name server's turn. Where the service set this very
// address for the name already, the name server is only asked whether the name still
// holds it, and the answer is nochg if it does: another process or machine may have
// changed the name since (several behind one port or one balancer), and nochg must not
// be said while the name holds another address. Asking costs a query, not an update.
void UpdateName(Service& service, std::size_t slot, const ResolvedName& name,
                const Ipv4Address& address) {
  Connection& connection = service.connections[slot];
  const std::string key(name.view());
  const IpText address_text = FormatIpv4(address);
  std::array<char, 160> error{};
  const UpdateOwner owner{false, slot, connection.generation, 0};
  const auto set = service.names_set.find(key);
  if (set != service.names_set.end() && set->second == FromIpv4(address) &&
      StartQuery(service, owner, DomainIndex(service, name.domain), name.view(), FromIpv4(address),
                 error)) {
    connection.state = ConnectionState::kUpdating;
    return;
  }
  if (!StartUpdate(service, owner, DomainIndex(service, name.domain), name.view(),
                   FromIpv4(address), error)) {
    Log(connection, ReplyCode::kDnserr, name.view(), address_text.view(), error.data());
    SendReply(service, slot, ReplyCode::kDnserr, {});
    Accept(service, connection, true);
    connection.state = ConnectionState::kReading;
    ResumeReading(service, slot);
    return;
  }
  ++service.counts.updates;
  connection.state = ConnectionState::kUpdating;
}

}  // namespace

void HandleRecord(Service& service, std::size_t slot) {
  Connection& connection = service.connections[slot];
  const bool first = !connection.seen_record;
  connection.seen_record = true;
  connection.last_record = Now();
  const auto record = zonewarden::RecordFromBytes(
      std::span<const char, zonewarden::kRecordLength>(connection.buffer));
  connection.buffered = 0;
  if (first && zonewarden::IsMarker(record)) {
    ArmTimer(service, slot);
    return;
  }
  ++service.counts.records;
  // The keep-alive: the same bytes as the record the checks passed.
  if (connection.has_accepted && connection.buffer == connection.accepted) {
    ArmTimer(service, slot);
    if (!connection.accepted_failed && StillRemembered(service, connection)) {
      ++service.counts.from_memory;
      return;
    }
  }
  connection.pending = connection.buffer;
  if (RecentFailures(service, connection.peer, connection.last_record) >=
      service.settings.max_failures) {
    Refuse(service, slot, ReplyCode::kAbuse);
    return;
  }
  std::optional<RecordFields> fields = ReadFields(record);
  if (!fields) {
    Refuse(service, slot, ReplyCode::kBadrecord);
    return;
  }
  PauseReading(service, slot);
  if (connection.has_accepted && connection.pending == connection.accepted) {
    ArmTimer(service, slot);
    // Checked already; only the name server has yet to take it, or take it again.
    ResolvedName name;
    Ipv4Address address;
    if (ResolveChecked(service, connection, *fields, name, address)) {
      UpdateName(service, slot, name, address);
      return;
    }
    // The users file changed under the connection: checked afresh below.
    fields = ReadFields(record);
  }
  PasswordJob job;
  job.slot = slot;
  job.generation = connection.generation;
  job.username = fields->username.view();
  connection.user_changed = false;
  if (const User* user = FindUser(service.users, fields->username.view())) {
    job.user = *user;
  }
  job.password = std::string(fields->password.view());
  ForgetPassword(*fields);
  job.source = SourceOf(service, connection.peer);
  connection.state = ConnectionState::kChecking;
  ArmTimer(service, slot);
  StartPasswordCheck(service, std::move(job));
}

namespace {

void QueueCheck(Service& service, Source& source, PasswordJob job) {
  ++source.checks;
  ++service.counts.password_checks;
  QueuePasswordCheck(service.passwords, std::move(job));
}

bool CheckOwnerWaits(const Service& service, const PasswordJob& job) {
  if (job.http) {
    return HttpRequestWaits(service, job.slot);
  }
  const Connection& connection = service.connections[job.slot];
  return connection.state == ConnectionState::kChecking && connection.generation == job.generation;
}

void DropHeld(Source& source) {
  PasswordJob& job = source.held.front();
  job.password.assign(job.password.size(), '\0');
  source.held.erase(source.held.begin());
}

// A check of the source ended: its held checks follow, in order, as far as the source's
// allowance goes. One whose record or request went meanwhile is dropped; once the
// source's failures reach the limit, the rest are answered abuse, as a record that came
// then would be, and no worker spends a check on them.
void ReleaseHeld(Service& service, const IpAddress& key) {
  for (;;) {
    const auto found = service.sources.find(key);
    if (found == service.sources.end() || found->second.held.empty()) {
      return;
    }
    Source& source = found->second;
    if (!CheckOwnerWaits(service, source.held.front())) {
      DropHeld(source);
      continue;
    }
    const std::size_t failures = RecentFailures(service, key, Now());
    if (failures >= service.settings.max_failures) {
      const PasswordJob& job = source.held.front();
      const bool http = job.http;
      const std::size_t slot = job.slot;
      DropHeld(source);
      if (http) {
        AnswerHttpAbuse(service, slot);
      } else {
        Refuse(service, slot, ReplyCode::kAbuse);
      }
      continue;
    }
    if (!MayQueueCheck(failures, source.checks, service.settings.max_failures)) {
      return;
    }
    PasswordJob job = std::move(source.held.front());
    source.held.erase(source.held.begin());
    // The users file may have been read again while it was held.
    const User* user = FindUser(service.users, job.username);
    job.user = user != nullptr ? std::optional<User>(*user) : std::nullopt;
    QueueCheck(service, source, std::move(job));
  }
}

void EndCheck(Service& service, const IpAddress& key) {
  const auto found = service.sources.find(key);
  if (found == service.sources.end()) {
    return;
  }
  if (found->second.checks > 0) {
    --found->second.checks;
  }
  ReleaseHeld(service, key);
  const auto left = service.sources.find(key);
  if (left != service.sources.end() && SourceIdle(left->second)) {
    service.sources.erase(left);
  }
}

}  // namespace

void StartPasswordCheck(Service& service, PasswordJob job) {
  const IpAddress key = job.source;
  const std::size_t failures = RecentFailures(service, key, Now());
  Source& source = service.sources[key];
  if (source.held.empty() &&
      MayQueueCheck(failures, source.checks, service.settings.max_failures)) {
    QueueCheck(service, source, std::move(job));
    return;
  }
  source.held.push_back(std::move(job));
}

namespace {

// Whether the user of that name has another line in users than in old_users, or has a
// line in one of them only.
bool UserLineChanged(const UsersFile& old_users, const UsersFile& users, std::string_view name) {
  const User* before = FindUser(old_users, name);
  const User* now = FindUser(users, name);
  if (before == nullptr || now == nullptr) {
    return before != now;
  }
  return before->hash != now->hash || before->domains != now->domains;
}

bool RecordUserChanged(const std::array<char, zonewarden::kRecordLength>& bytes,
                       const UsersFile& old_users, const UsersFile& users) {
  const auto record =
      zonewarden::RecordFromBytes(std::span<const char, zonewarden::kRecordLength>(bytes));
  std::optional<RecordFields> fields = ReadFields(record);
  if (!fields) {
    return false;
  }
  const bool changed = UserLineChanged(old_users, users, fields->username.view());
  ForgetPassword(*fields);
  return changed;
}

}  // namespace

void ForgetChangedUsers(Service& service, const UsersFile& old_users) {
  RefreshQueuedUsers(service.passwords, service.users);
  for (Connection& connection : service.connections) {
    if (connection.state == ConnectionState::kFree) {
      continue;
    }
    if (connection.has_accepted &&
        RecordUserChanged(connection.accepted, old_users, service.users)) {
      connection.has_accepted = false;
    }
    const bool under_way = connection.state == ConnectionState::kChecking ||
                           connection.state == ConnectionState::kUpdating;
    if (under_way && RecordUserChanged(connection.pending, old_users, service.users)) {
      connection.user_changed = true;
    }
  }
}

namespace {

// The check's verdict, for its record or its request.
void HandleCheckResult(Service& service, const PasswordResult& result) {
  // A wrong password counts whether or not its client waits for the answer: one that
  // closes as it sends would have its checks for nothing otherwise.
  if (!result.matches) {
    CountFailure(service, result.source, Now());
  }
  if (result.http) {
    HandleHttpPasswordResult(service, result);
    return;
  }
  Connection& connection = service.connections[result.slot];
  if (connection.state != ConnectionState::kChecking ||
      connection.generation != result.generation) {
    return;  // the connection ended meanwhile
  }
  const auto record = zonewarden::RecordFromBytes(
      std::span<const char, zonewarden::kRecordLength>(connection.pending));
  std::optional<RecordFields> fields = ReadFields(record);
  const User* user = fields ? FindUser(service.users, fields->username.view()) : nullptr;
  if (!result.matches || user == nullptr) {
    Refuse(service, result.slot, ReplyCode::kBadauth);
    return;
  }
  const std::optional<ResolvedName> name = ResolveName(*fields, *user, service.settings);
  if (!name) {
    Refuse(service, result.slot, ReplyCode::kNohost);
    return;
  }
  const std::optional<Ipv4Address> address = ResolveAddress(*fields, PeerIpv4(connection.peer));
  ForgetPassword(*fields);
  if (!address) {
    Refuse(service, result.slot, ReplyCode::kBadaddr, name->view());
    return;
  }
  UpdateName(service, result.slot, *name, *address);
}

}  // namespace

void HandlePasswordResult(Service& service, const PasswordResult& result) {
  HandleCheckResult(service, result);
  EndCheck(service, result.source);
}

namespace {

bool OwnerGone(const Service& service, const UpdateOwner& owner) {
  if (owner.http) {
    return service.http.requests.find(static_cast<std::uint32_t>(owner.slot)) ==
           service.http.requests.end();
  }
  const Connection& connection = service.connections[owner.slot];
  return connection.state != ConnectionState::kUpdating ||
         connection.generation != owner.generation;
}

// The name server's word on a name the service had set to this address: nochg if it holds
// it alone; otherwise, or without an answer, the memory goes and the update follows.
void HandleQueryEnd(Service& service, const UpdateEnd& end) {
  if (OwnerGone(service, end.owner)) {
    return;
  }
  const std::string key = NameSetKey(end.name, end.address);
  if (!end.holds) {
    ForgetAddress(service, key);
    std::array<char, 160> error{};
    if (StartUpdate(service, end.owner, end.domain, end.name, end.address, error)) {
      ++service.counts.updates;
      return;
    }
    UpdateEnd failed = end;
    failed.query = false;
    failed.answer = Answer{};
    failed.answer.kind = AnswerKind::kNoAnswer;
    HandleUpdateEnd(service, failed);
    return;
  }
  RememberAddress(service, key, end.address);
  if (end.owner.http) {
    HandleHttpUnchanged(service, end);
    return;
  }
  const std::size_t slot = end.owner.slot;
  Connection& connection = service.connections[slot];
  Ipv4Address address;
  std::copy(end.address.bytes.begin(), end.address.bytes.begin() + 4, address.octets.begin());
  Log(connection, ReplyCode::kNochg, end.name, FormatIpAddress(end.address).view());
  SendReply(service, slot, ReplyCode::kNochg, address);
  Accept(service, connection, false);
  connection.state = ConnectionState::kReading;
  ResumeReading(service, slot);
}

}  // namespace

void HandleUpdateEnd(Service& service, const UpdateEnd& end) {
  if (end.query) {
    HandleQueryEnd(service, end);
    return;
  }
  const bool accepted = end.answer.kind == AnswerKind::kAccepted;
  if (accepted) {
    RememberAddress(service, NameSetKey(end.name, end.address), end.address);
  } else {
    ForgetAddress(service, NameSetKey(end.name, end.address));
  }
  if (end.owner.http) {
    HandleHttpUpdateEnd(service, end);
    return;
  }
  const std::size_t slot = end.owner.slot;
  Connection& connection = service.connections[slot];
  const IpText address_text = FormatIpAddress(end.address);
  Ipv4Address address;
  std::copy(end.address.bytes.begin(), end.address.bytes.begin() + 4, address.octets.begin());
  std::array<char, 160> detail{};
  DescribeAnswer(end.answer, detail);
  if (connection.state != ConnectionState::kUpdating ||
      connection.generation != end.owner.generation) {
    return;  // the connection ended meanwhile; the name is set all the same
  }
  const ReplyCode code = accepted ? ReplyCode::kGood : ReplyCode::kDnserr;
  Log(connection, code, end.name, address_text.view(), accepted ? "" : detail.data());
  SendReply(service, slot, code, address);
  Accept(service, connection, !accepted);
  connection.state = ConnectionState::kReading;
  ResumeReading(service, slot);
}

}  // namespace zonewardend
