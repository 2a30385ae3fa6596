#pragma once

namespace quorvel::utils {

/// The lowest number at which the library keeps a descriptor. Shells and process launchers take
/// the low numbers for their own ("exec 3>log"), and a function expects its first file at 3. Below
/// 64, so that the kernel need not grow the descriptor table.
inline constexpr int kLowestPrivateNumber = 50;

/// A close-on-exec copy of `fd` at kLowestPrivateNumber or above, `fd` left as it is. -1 when `fd`
/// is not open or no such number is free, with errno from fcntl.
int privateCopyOf(int fd) noexcept;

/// Gives `fd` a number of the library's own: moves it to a close-on-exec one at
/// kLowestPrivateNumber or above, and closes the original. Where the limit on descriptors leaves no
/// such number free, `fd` stays where it is, made close-on-exec. A negative `fd` comes back as it
/// is. Callers open with O_CLOEXEC or SOCK_CLOEXEC already, so that no child started meanwhile by
/// another thread inherits the original. Leaves errno alone; any thread, no lock.
int toPrivateNumber(int fd) noexcept;

}  // namespace quorvel::utils
