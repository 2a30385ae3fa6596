#include "utils/Ownership.h"

#include <unistd.h>

#include <cstdio>

namespace quorvel::utils {

std::string differenceFromOurs(const struct stat& found, mode_t forbidden) {
  std::string differences;
  const auto add = [&differences](const std::string& text) {
    differences.append(differences.empty() ? "" : ", ").append(text);
  };
  if (found.st_uid != geteuid()) add("owner " + std::to_string(found.st_uid));
  if ((found.st_mode & forbidden) != 0) {
    char mode[8] = {};
    std::snprintf(mode, sizeof mode, "%04o", found.st_mode & 07777U);
    add(std::string("mode ") + mode);
  }
  if (S_ISREG(found.st_mode) && found.st_nlink != 1) {
    add(std::to_string(found.st_nlink) + " links");
  }
  return differences;
}

}  // namespace quorvel::utils
