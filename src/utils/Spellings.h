#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::utils {

/// One spelling for each name that the network gives many. Rules, events, the HTTP host caches and
/// the redirect check all pass through these, so that a rule holds for every way of writing what
/// it names. Reentrant.
class Spellings {
 public:
  /// A host name as a resolver takes it: in lower case, without one final dot, an international
  /// name mapped as IDNA (UTS #46) maps it ("BÜCHER.TEST" is "xn--bcher-kva.test"), and an address
  /// literal in its canonical form (address()). A name that the mapping refuses is kept in lower
  /// case, so that a rule spelt the same way still meets it.
  static std::string host(std::string_view name);
  /// As host(), but nothing for a name that IDNA refuses or that holds a NUL: a URL with such a
  /// host reaches no server that we could name.
  static std::optional<std::string> mappedHost(std::string_view name);
  /// The canonical text of an address literal in any form that inet_aton() or inet_pton() takes
  /// ("2130706433", "0x7f.1", "0177.0.0.1", "[0:0::1]"), an IPv4-mapped IPv6 address as the IPv4
  /// address; nothing for any other text.
  static std::optional<std::string> address(std::string_view text);
  /// Whether a name ends in a label that is a number, which makes it an address literal to a URL
  /// reader: such a name that address() does not take is no host at all.
  static bool endsInANumber(std::string_view name);
};

}  // namespace quorvel::utils
