#pragma once

#include <sys/stat.h>

#include <string>

namespace quorvel::utils {

/// How `found` differs from a thing that this process made for itself and that no one else can
/// change: an owner other than the effective user, any of the `forbidden` mode bits, or, for a
/// regular file, a second name, through which someone else reaches the same bytes. Empty when it
/// does not; otherwise "owner N", "mode 0NNN" and "N links", in this order, joined by ", ". The
/// type of `found` is the caller's to judge. Any thread.
std::string differenceFromOurs(const struct stat& found, mode_t forbidden);

}  // namespace quorvel::utils
