#pragma once

// Host names as the service takes them: in its settings, in the users file and in update
// records. Only letters, digits and hyphens, since the names it makes are host names that
// get A records, and a name with any other byte would be one a resolver or a log could
// read otherwise than the service meant.

#include <cstddef>
#include <string>
#include <string_view>

namespace zonewardend {

inline constexpr std::size_t kLabelLimit = 63;
// The longest name in text form without its trailing dot.
inline constexpr std::size_t kNameLimit = 253;

// One label: 1 to 63 letters, digits and hyphens, no hyphen at either end.
bool IsHostLabel(std::string_view text);

// Labels joined by single dots, at most 253 bytes, one trailing dot allowed (the root
// alone is not a name here).
bool IsHostName(std::string_view text);

// The name without its trailing dot, in lower case; the caller has checked IsHostName.
std::string CanonicalName(std::string_view name);

// ASCII comparison without case; DNS compares names so (RFC 4343).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Whether name is zone or under it, at a label boundary; both canonical.
bool IsAtOrUnder(std::string_view name, std::string_view zone);

}  // namespace zonewardend
