#pragma once

#include <link.h>

#include <cstdint>
#include <string>

// What the patcher needs to know of an object beyond its dynamic section.

namespace quorvel::hooks {

/// Keeps the text for plt_patcher_error(), and returns `code`.
[[gnu::format(printf, 2, 3)]] int patcherError(int code, const char* format, ...);

struct AddressRange {
  bool contains(uintptr_t address) const { return start <= address && address < end; }

  uintptr_t start = 0;
  uintptr_t end = 0;
};

/// One line of /proc/self/maps.
struct Mapping {
  int protection;
  std::string path;
};

/// Returns a patcher result.
int findMapping(const void* address, Mapping& mapping);

/// Reads from the object's file which region the loader makes read-only after relocation; none
/// leaves `region` empty. `inside` is any address in the object. Returns a patcher result.
int findRelroRegion(const link_map& object, const void* inside, AddressRange& region);

}  // namespace quorvel::hooks
