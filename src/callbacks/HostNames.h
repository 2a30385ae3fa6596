#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::hooks {

/// The names that look-ups in this process gave each address. A connection sees only the address,
/// and under a CDN or on shared hosting many names share one, so it is judged by all of them.
/// Bounded both ways, newest first: a name or an address that is looked up again moves to the
/// front, and the one looked up longest ago goes when there are too many, so memory stays flat
/// however many look-ups a function makes. Process-wide and owned by HostCallbacks; every method
/// takes the host names lock, and any thread may call them.
class HostNames {
 public:
  static constexpr std::size_t kNamesPerAddress = 8;
  static constexpr std::size_t kAddresses = 1024;

  void add(const std::string& address, const std::string& name);
  /// Newest first; empty for an address that no look-up gave.
  std::vector<std::string> of(const std::string& address) const;
  /// How many addresses are kept.
  std::size_t size() const;

 private:
  struct Entry {
    std::string address;
    std::vector<std::string> names;
  };

  /// The most recently looked-up address first.
  std::list<Entry> m_recent;
  /// Keys view the addresses of m_recent, whose nodes never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

}  // namespace quorvel::hooks
