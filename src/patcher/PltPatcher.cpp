#include "patcher/PltPatcher.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <span>
#include <string_view>

#include "patcher/LoadedObject.h"
#include "utils/CommonUtils.h"
#include "utils/Handles.h"

using quorvel::hooks::AddressRange;
using quorvel::hooks::patcherError;

struct plt_patcher_t {
  const link_map* object;
  const Elf64_Sym* symbols = nullptr;
  std::string_view names{};
  std::span<const Elf64_Rela> relocations{};
  /// The relocation type that marks a function slot.
  unsigned slotType = 0;
  /// Known from the start for an object that is bound immediately.
  AddressRange relro{};
};

namespace {

constexpr int kInternal = PLT_PATCHER_INTERNAL_ERROR;

/// Null when the object has no entry with this tag.
const Elf64_Xword* dynamicValue(const link_map& object, Elf64_Sxword tag) {
  for (const Elf64_Dyn* entry = object.l_ld; entry && entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == tag) return &entry->d_un.d_val;
  }
  return nullptr;
}

/// The loader relocates the addresses of a dynamic section only where it can write to it.
template <typename T>
T* located(const link_map& object, Elf64_Addr address) {
  return reinterpret_cast<T*>(address < object.l_addr ? object.l_addr + address : address);
}

int readSymbols(plt_patcher_t& patcher) {
  const link_map& object = *patcher.object;
  const auto* symbols = dynamicValue(object, DT_SYMTAB);
  const auto* symbolSize = dynamicValue(object, DT_SYMENT);
  const auto* names = dynamicValue(object, DT_STRTAB);
  const auto* namesSize = dynamicValue(object, DT_STRSZ);
  if (!symbols) return patcherError(kInternal, "failed to find DT_SYMTAB");
  if (!symbolSize) return patcherError(kInternal, "failed to find DT_SYMENT");
  if (*symbolSize != sizeof(Elf64_Sym)) {
    return patcherError(kInternal, "DT_SYMENT size %lu != %lu", *symbolSize, sizeof(Elf64_Sym));
  }
  if (!names) return patcherError(kInternal, "failed to find DT_STRTAB");
  if (!namesSize) return patcherError(kInternal, "failed to find DT_STRSZ");
  patcher.symbols = located<const Elf64_Sym>(object, *symbols);
  patcher.names = {located<const char>(object, *names), *namesSize};
  return PLT_PATCHER_SUCCESS;
}

int readRelocations(plt_patcher_t& patcher) {
  const link_map& object = *patcher.object;
  if (const auto* table = dynamicValue(object, DT_JMPREL)) {
    const auto* size = dynamicValue(object, DT_PLTRELSZ);
    if (!size) return patcherError(kInternal, "failed to find DT_PLTRELSZ");
    patcher.relocations = {located<const Elf64_Rela>(object, *table), *size / sizeof(Elf64_Rela)};
    patcher.slotType = R_X86_64_JUMP_SLOT;
    return PLT_PATCHER_SUCCESS;
  }

  // Built without a PLT: calls go straight through the global offset table.
  const auto* table = dynamicValue(object, DT_RELA);
  const auto* size = dynamicValue(object, DT_RELASZ);
  const auto* entrySize = dynamicValue(object, DT_RELAENT);
  if (!table) return patcherError(kInternal, "failed to find DT_JMPREL");
  if (!size || !entrySize || *entrySize == 0) {
    return patcherError(kInternal, "failed to find 0x%x", size ? DT_RELAENT : DT_RELASZ);
  }
  patcher.relocations = {located<const Elf64_Rela>(object, *table), *size / *entrySize};
  patcher.slotType = R_X86_64_GLOB_DAT;
  return PLT_PATCHER_SUCCESS;
}

int readRelro(plt_patcher_t& patcher) {
  return quorvel::hooks::findRelroRegion(*patcher.object, patcher.names.data(), patcher.relro);
}

int openObject(plt_patcher_t** handle, const link_map* object) {
  plt_patcher_t patcher{object};
  if (const int error = readSymbols(patcher)) return error;
  if (const int error = readRelocations(patcher)) return error;
  if (const auto* flags = dynamicValue(*object, DT_FLAGS_1); flags && (*flags & DF_1_NOW)) {
    if (const int error = readRelro(patcher)) return error;
  }
  *handle = new (std::nothrow) plt_patcher_t(patcher);
  if (*handle) return PLT_PATCHER_SUCCESS;
  return patcherError(PLT_PATCHER_OUT_OF_MEMORY, "failed to allocate memory: %lu bytes",
                      sizeof patcher);
}

/// Asks the kernel, which alone knows: slots are read-only in more objects than say so, and the
/// program may have changed the page since.
int findProtection(plt_patcher_t& patcher, char* page, size_t pageSize, int& protection) {
  quorvel::hooks::Mapping mapping{};
  if (quorvel::hooks::findMapping(page, mapping) == PLT_PATCHER_SUCCESS) {
    protection = mapping.protection;
    return PLT_PATCHER_SUCCESS;
  }
  // Without /proc, do as the loader did: it protects a page only when the region reaches its end.
  const int error = patcher.relro.end == 0 ? readRelro(patcher) : PLT_PATCHER_SUCCESS;
  const bool readOnly = patcher.relro.contains(reinterpret_cast<uintptr_t>(page + pageSize - 1));
  protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  return error;
}

char* pageOf(void** slot, size_t pageSize) {
  return reinterpret_cast<char*>(slot) - reinterpret_cast<uintptr_t>(slot) % pageSize;
}

/// Writes the slot in `page`, whose protection is known, and leaves the page as it was.
int writeSlot(char* page, size_t pageSize, int protection, void** slot, void* address) {
  const bool readOnly = (protection & PROT_WRITE) == 0;
  if (readOnly && mprotect(page, pageSize, protection | PROT_WRITE) != 0) {
    return patcherError(kInternal, "Could not change the process memory protection at %p: %s", page,
                        quorvel::utils::CommonUtils::errorText(errno).c_str());
  }
  // Other threads may be calling through the slot.
  std::atomic_ref(*slot).store(address);
  if (readOnly) mprotect(page, pageSize, protection);
  return PLT_PATCHER_SUCCESS;
}

}  // namespace

int plt_patcher_open(plt_patcher_t** handle, const char* filename) {
  *handle = nullptr;
  if (!filename) return openObject(handle, _r_debug.r_map);
  const quorvel::utils::Owned<void, dlclose> library(dlopen(filename, RTLD_LAZY | RTLD_NOLOAD));
  if (library) return plt_patcher_open_by_handle(handle, library.get());
  // The loader has no message for a file that exists but is not loaded.
  return patcherError(PLT_PATCHER_FILE_NOT_FOUND, "dlopen error: %s",
                      quorvel::utils::CommonUtils::orEmpty(dlerror()));
}

int plt_patcher_open_by_handle(plt_patcher_t** handle, void* dlHandle) {
  *handle = nullptr;
  if (!dlHandle) return patcherError(PLT_PATCHER_FILE_NOT_FOUND, "NULL handle");
  link_map* object = nullptr;
  if (dlinfo(dlHandle, RTLD_DI_LINKMAP, &object) != 0) {
    return patcherError(PLT_PATCHER_FILE_NOT_FOUND, "dlinfo error");
  }
  return openObject(handle, object);
}

int plt_patcher_open_by_address(plt_patcher_t** handle, void* address) {
  *handle = nullptr;
  Dl_info info{};
  void* object = nullptr;
  if (dladdr1(address, &info, &object, RTLD_DL_LINKMAP) == 0) {
    return patcherError(PLT_PATCHER_FILE_NOT_FOUND, "dladdr error");
  }
  return openObject(handle, static_cast<link_map*>(object));
}

void plt_patcher_close(plt_patcher_t* handle) { delete handle; }

int plt_patcher_enum(plt_patcher_t* handle, unsigned* position, const char** name, void*** slot) {
  *name = nullptr;
  *slot = nullptr;
  while (*position < handle->relocations.size()) {
    const Elf64_Rela& relocation = handle->relocations[(*position)++];
    if (ELF64_R_TYPE(relocation.r_info) != handle->slotType) continue;
    const size_t nameOffset = handle->symbols[ELF64_R_SYM(relocation.r_info)].st_name;
    if (nameOffset >= handle->names.size()) {
      return patcherError(PLT_PATCHER_INVALID_FILE_FORMAT,
                          "too big section header string table index: %lu", nameOffset);
    }
    *name = &handle->names[nameOffset];
    *slot = reinterpret_cast<void**>(handle->object->l_addr + relocation.r_offset);
    return PLT_PATCHER_SUCCESS;
  }
  return PLT_PATCHER_END;
}

int plt_patcher_find(plt_patcher_t* handle, const char* functionName, void*** slot) {
  if (!handle) {
    return patcherError(PLT_PATCHER_INVALID_ARGUMENT,
                        "invalid argument: The first argument is null.");
  }
  unsigned position = 0;
  for (;;) {
    const char* name = nullptr;
    const int result = plt_patcher_enum(handle, &position, &name, slot);
    if (result == PLT_PATCHER_END) {
      return patcherError(PLT_PATCHER_FUNCTION_NOT_FOUND, "no such function: %s", functionName);
    }
    if (!name) return result;
    const std::string_view versioned = name;
    if (versioned.substr(0, versioned.find('@')) == functionName) return PLT_PATCHER_SUCCESS;
  }
}

int plt_patcher_replace(plt_patcher_t* handle, const char* functionName, void* newAddress,
                        void** oldAddress) {
  // Left as it is when there is no slot.
  plt_patcher_replacement replacement{functionName, newAddress, oldAddress ? *oldAddress : nullptr};
  plt_patcher_replace_all(handle, &replacement, 1);
  if (oldAddress) *oldAddress = replacement.oldAddress;
  return replacement.result;
}

void plt_patcher_replace_all(plt_patcher_t* handle, plt_patcher_replacement* replacements,
                             size_t count) {
  const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The page that was last asked about. Within one call the slots are written in an instant, and
  // the host has no time to change the page between them.
  const char* knownPage = nullptr;
  int knownProtection = 0;
  for (plt_patcher_replacement& replacement : std::span(replacements, count)) {
    void** slot = nullptr;
    replacement.result = plt_patcher_find(handle, replacement.functionName, &slot);
    if (!slot) continue;
    void* const current = std::atomic_ref(*slot);
    replacement.oldAddress = current;
    if (current == replacement.newAddress) continue;
    char* const page = pageOf(slot, pageSize);
    if (page != knownPage) {
      replacement.result = findProtection(*handle, page, pageSize, knownProtection);
      knownPage = replacement.result == PLT_PATCHER_SUCCESS ? page : nullptr;
      if (!knownPage) continue;
    }
    replacement.result = writeSlot(page, pageSize, knownProtection, slot, replacement.newAddress);
  }
}
