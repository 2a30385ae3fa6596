#pragma once

#include <cstddef>

namespace quorvel::net {

/// No policy comes near this size. A peer that sends more fails its transfer.
inline constexpr size_t kMaxBodySize = size_t{32} << 20;

}  // namespace quorvel::net
