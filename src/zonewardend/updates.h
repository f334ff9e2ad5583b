#pragma once

// The record pipeline: what the service does with each whole record a connection brings,
// through the checks, the password workers and the name server, to the reply.

#include <cstddef>

#include "zonewardend/name_server.h"
#include "zonewardend/password_checks.h"
#include "zonewardend/service.h"

namespace zonewardend {

// The connection's buffer holds a whole record.
void HandleRecord(Service& service, std::size_t slot);

void HandlePasswordResult(Service& service, const PasswordResult& result);

void HandleUpdateEnd(Service& service, const UpdateEnd& end);

}  // namespace zonewardend
