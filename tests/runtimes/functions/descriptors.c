/* Writes the descriptors that it was started with into the file that its argument names, one a
 * line: the number, " -> " and what it leads to. Linked statically, so that the library, which a
 * protected function hands its children to preload, cannot load into it: all that it holds came
 * from its parent. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  static char listing[1 << 16];
  size_t used = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (!directory) return 1;
  for (struct dirent* entry; (entry = readdir(directory)) != NULL;) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(directory)) continue;
    char path[320];
    char target[512] = "";
    snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length >= 0) target[length] = '\0';
    used += (size_t)snprintf(listing + used, sizeof listing - used, "%s -> %s\n", entry->d_name,
                             target);
    if (used >= sizeof listing) return 1;
  }
  closedir(directory);
  FILE* out = fopen(argv[1], "w");
  if (!out || fputs(listing, out) < 0 || fclose(out) != 0) return 1;
  return 0;
}
