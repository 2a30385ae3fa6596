#pragma once

#include <string>
#include <string_view>

namespace quorvel::utils {

/// One spelling for each name that the network gives many. Rules and events both pass through
/// these, so that a rule holds for every way of writing what it names. Reentrant.
class Spellings {
 public:
  /// A host name in lower case and without one final dot: DNS resolves "EVIL.TEST." to the
  /// address of "evil.test".
  static std::string host(std::string_view name);
  /// A URL whose scheme and host are in lower case, whose host has no final dot and no
  /// percent-encoded letters, digits or marks, and which lacks user information and the scheme's
  /// default port. The path and what follows it stay as they are. A text without a scheme and
  /// "//" is given back unchanged.
  static std::string url(std::string_view url);
};

}  // namespace quorvel::utils
