/*
 * Checks, normalises and compares host names with plain ASCII tests that no locale can change.
 * IsAtOrUnder compares bytes as they are, so both its names must have gone through CanonicalName.
 */
#include "zonewardend/dns_name.h"

#include <algorithm>

namespace zonewardend {

namespace {

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsHostLabel(std::string_view text) {
  if (text.empty() || text.size() > kLabelLimit) {
    return false;
  }
  if (text.front() == '-' || text.back() == '-') {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsLetterOrDigit(c) || c == '-'; });
}

bool IsHostName(std::string_view text) {
  if (!text.empty() && text.back() == '.') {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > kNameLimit) {
    return false;
  }
  for (std::size_t at = 0;;) {
    // Without a further dot, find gives npos and min makes it the end of the text, so the last
    // label is checked like the others. In "a..b" the second label is empty and the name is
    // refused.
    const std::size_t dot = std::min(text.find('.', at), text.size());
    if (!IsHostLabel(text.substr(at, dot - at))) {
      return false;
    }
    if (dot == text.size()) {
      return true;
    }
    at = dot + 1;
  }
}

std::string CanonicalName(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  std::string canonical(name);
  std::transform(canonical.begin(), canonical.end(), canonical.begin(), Lower);
  return canonical;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsAtOrUnder(std::string_view name, std::string_view zone) {
  if (name == zone) {
    return true;
  }
  return name.size() > zone.size() && name.ends_with(zone) &&
         name[name.size() - zone.size() - 1] == '.';
}

}  // namespace zonewardend
