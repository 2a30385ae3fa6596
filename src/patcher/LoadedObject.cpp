#include "patcher/LoadedObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "patcher/PltPatcher.h"
#include "utils/Handles.h"

namespace quorvel::hooks {
namespace {

constinit char g_errorText[512] = {};

template <typename Record>
bool readAt(const utils::FileDescriptor& file, uint64_t offset, Record& record) {
  return TEMP_FAILURE_RETRY(pread(file.get(), &record, sizeof record,
                                  static_cast<off_t>(offset))) == sizeof record;
}

int checkHeader(const Elf64_Ehdr& header) {
  constexpr int kInvalid = PLT_PATCHER_INVALID_FILE_FORMAT;
  const auto& id = header.e_ident;
  if (std::memcmp(id, ELFMAG, SELFMAG) != 0) {
    return patcherError(kInvalid, "invalid file signature: 0x%02x,0x%02x,0x%02x,0x%02x", id[0],
                        id[1], id[2], id[3]);
  }
  const struct {
    unsigned found, expected;
    const char* complaint;
  } checks[] = {
      {id[EI_CLASS], ELFCLASS64, "invalid elf class: 0x%02x"},
      {id[EI_DATA], ELFDATA2LSB, "invalid elf data: 0x%02x"},
      {id[EI_VERSION], EV_CURRENT, "invalid elf version: 0x%02x"},
      {header.e_type, header.e_type == ET_EXEC ? unsigned{ET_EXEC} : ET_DYN,
       "invalid file type: 0x%04x"},
      {header.e_version, EV_CURRENT, "invalid object file version: %u"},
      {header.e_ehsize, sizeof(Elf64_Ehdr), "invalid elf header size: %u"},
      {header.e_phentsize, sizeof(Elf64_Phdr), "invalid program header table entry size: %u"},
  };
  for (const auto& [found, expected, complaint] : checks) {
    if (found != expected) return patcherError(kInvalid, complaint, found);
  }
  return PLT_PATCHER_SUCCESS;
}

/// The line of /proc/self/maps, without its line break, if it describes a region that holds
/// `wanted`. Only that line is parsed in full.
bool describe(std::string_view text, uintptr_t wanted, Mapping& mapping) {
  AddressRange range;
  const char* const last = text.data() + text.size();
  const auto [dash, startError] = std::from_chars(text.data(), last, range.start, 16);
  if (startError != std::errc{} || dash == last || *dash != '-') return false;
  if (std::from_chars(dash + 1, last, range.end, 16).ec != std::errc{}) return false;
  if (!range.contains(wanted)) return false;

  const std::string line(text);
  char rights[5] = {};
  int pathOffset = 0;
  std::sscanf(line.c_str(), "%lx-%lx %4s %*x %*x:%*x %*u %n", &range.start, &range.end, rights,
              &pathOffset);
  if (pathOffset == 0) return false;
  mapping.protection = (rights[0] == 'r' ? PROT_READ : 0) | (rights[1] == 'w' ? PROT_WRITE : 0) |
                       (rights[2] == 'x' ? PROT_EXEC : 0);
  mapping.path = line.substr(static_cast<size_t>(pathOffset));
  return true;
}

}  // namespace

int patcherError(int code, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(g_errorText, sizeof g_errorText, format, arguments);
  va_end(arguments);
  return code;
}

int findMapping(const void* address, Mapping& mapping) {
  const utils::FileDescriptor maps(openat(AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (!maps) return patcherError(PLT_PATCHER_INTERNAL_ERROR, "failed to open /proc/self/maps");

  // A runtime maps hundreds of regions, and the kernel writes the text as it is read: the reading
  // stops at the region. A line may span two blocks.
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::string pending;
  char block[4096];
  for (ssize_t count = 0;
       (count = TEMP_FAILURE_RETRY(read(maps.get(), block, sizeof block))) > 0;) {
    pending.append(block, static_cast<size_t>(count));
    size_t begin = 0;
    for (size_t end = 0; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (describe(std::string_view(pending).substr(begin, end - begin), wanted, mapping)) {
        return PLT_PATCHER_SUCCESS;
      }
    }
    pending.erase(0, begin);
  }
  if (describe(pending, wanted, mapping)) return PLT_PATCHER_SUCCESS;
  return patcherError(PLT_PATCHER_INTERNAL_ERROR,
                      "Could not find a mapped file reagion containing %p", address);
}

int findRelroRegion(const link_map& object, const void* inside, AddressRange& region) {
  Mapping mapping{0, object.l_name};
  if (!mapping.path.starts_with('/')) {
    if (const int error = findMapping(inside, mapping)) return error;
  }
  const char* path = mapping.path.c_str();
  const utils::FileDescriptor file(openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (!file) return patcherError(PLT_PATCHER_INTERNAL_ERROR, "failed to open %s", path);

  Elf64_Ehdr header{};
  if (!readAt(file, 0, header)) {
    return patcherError(PLT_PATCHER_INVALID_FILE_FORMAT, "failed to read the ELF header.");
  }
  if (const int error = checkHeader(header)) return error;

  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!readAt(file, header.e_phoff + i * sizeof segment, segment)) {
      return patcherError(PLT_PATCHER_INVALID_FILE_FORMAT,
                          "failed to read the program header table.");
    }
    if (segment.p_type != PT_GNU_RELRO) continue;
    region.start = object.l_addr + segment.p_vaddr;
    region.end = region.start + segment.p_memsz;
    break;
  }
  return PLT_PATCHER_SUCCESS;
}

}  // namespace quorvel::hooks

const char* plt_patcher_error() { return quorvel::hooks::g_errorText; }
