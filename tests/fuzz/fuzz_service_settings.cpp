// The service's settings file: any bytes as its content. Settings taken keep every rule
// the loop relies on; a refusal names a line of the file, or the file as a whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service_fuzz_support.h"
#include "zonewardend/dns_name.h"
#include "zonewardend/settings.h"

namespace {

using zonewardend::fuzz::Check;

// Applied to listen addresses and to each domain's primary alike.
void CheckEndpoint(const zonewardend::Endpoint& endpoint) {
  Check(endpoint.port != 0, "port 0");
  // What the loop logs is what it binds to.
  const zonewardend::IpText text = zonewardend::FormatIpAddress(endpoint.address);
  Check(zonewardend::ParseIpAddress(text.view()) == endpoint.address,
        "an address that does not read back as itself");
}

// Checks settings that the parser took; text is needed only to hold the domains' line numbers
// against the file's length.
void CheckTaken(std::string_view text, const zonewardend::Settings& s) {
  Check(!s.listen.empty(), "nothing to listen on");
  for (std::size_t i = 0; i < s.listen.size(); ++i) {
    CheckEndpoint(s.listen[i]);
    // Searches only the entries before this one, and getting the end of that range back means no
    // match. For the first entry the range is empty, and over the loop each pair is compared once.
    Check(std::find(s.listen.begin(), s.listen.begin() + static_cast<std::ptrdiff_t>(i),
                    s.listen[i]) == s.listen.begin() + static_cast<std::ptrdiff_t>(i),
          "a listen address twice");
  }
  Check(s.users_path.starts_with('/'), "a relative users path");
  // Strictly more: 300 itself is refused.
  Check(s.idle_timeout > 300, "an idle limit shorter than the client's resends");
  Check(s.max_per_source >= 1 && s.max_failures >= 1 && s.failure_window >= 1 &&
            s.partial_timeout >= 1 && s.first_record_timeout >= 1 && s.update_timeout >= 1,
        "a zero limit");
  Check(!s.domains.empty(), "no domain");
  std::size_t previous_line = 0;
  for (const zonewardend::DomainSettings& domain : s.domains) {
    // 63 bytes and a NUL fill the record's 64-byte domain field.
    Check(zonewardend::IsHostName(domain.name) && zonewardend::fuzz::IsCanonical(domain.name) &&
              domain.name.size() <= 63,
          "a domain the record can't name");
    Check(zonewardend::IsHostName(domain.zone) && zonewardend::fuzz::IsCanonical(domain.zone),
          "a zone not kept canonical");
    Check(zonewardend::IsAtOrUnder(domain.name, domain.zone), "a domain outside its zone");
    Check(domain.key_path.starts_with('/'), "a relative key path");
    CheckEndpoint(domain.primary);
    // Starting from 0 and rising strictly, this shows that the domains stand in file order and
    // that no two claim the same line.
    Check(domain.line > previous_line && domain.line <= zonewardend::fuzz::LineCount(text),
          "a domain's line out of order or outside the file");
    previous_line = domain.line;
    // Compares addresses, not names: if an earlier domain had the same name, the lookup would give
    // that one and this entry could never be reached.
    Check(zonewardend::FindDomain(s, domain.name) == &domain, "a domain shadowed by another");
    std::string spelled = domain.name + ".";
    // Shifts only a to z, by the 32 between the ASCII cases, so digits, hyphens and dots stay.
    // "dyn.example.net" becomes "DYN.EXAMPLE.NET.", which must be found with its one closing dot
    // but not with a second.
    std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    Check(zonewardend::FindDomain(s, spelled) == &domain, "a domain not found in upper case");
    Check(zonewardend::FindDomain(s, spelled + ".") == nullptr, "a domain found with two dots");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zonewardend::Settings settings;
  // A mark set before parsing: finding it unchanged after a refusal shows that the parser did not
  // write part of a bad file into the caller's settings.
  settings.ttl = 12345;
  zonewardend::LineError error;
  if (zonewardend::ParseSettings(text, settings, error)) {
    CheckTaken(text, settings);
    Check(settings.ttl <= 86400, "a ttl out of range");
  } else {
    // Only the upper bound is checked, because a refusal may concern the file as a whole and not
    // one of its lines.
    Check(error.line <= zonewardend::fuzz::LineCount(text), "a refusal past the file's end");
    Check(!error.what.empty(), "a refusal says nothing");
    // The domains were empty before the call, so a single one here would come from the refused
    // file.
    Check(settings.ttl == 12345 && settings.domains.empty(), "a refused file changed settings");
  }
  return 0;
}
