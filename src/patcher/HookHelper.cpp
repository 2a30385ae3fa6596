#include "patcher/HookHelper.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>

#include "log/Log.h"
#include "patcher/Original.h"
#include "patcher/PltPatcher.h"
#include "utils/Handles.h"
#include "utils/Lock.h"

namespace quorvel::hooks {
namespace {

using logger::Log;
using utils::Lock;
using utils::LockId;

/// Grows whenever a library is loaded or unloaded.
unsigned long long loaderGeneration() {
  unsigned long long generation = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t /*size*/, void* result) {
        *static_cast<unsigned long long*>(result) = info->dlpi_adds + info->dlpi_subs;
        return 1;
      },
      &generation);
  return generation;
}

bool isSettled(const Function& record, unsigned long long generation) {
  void** slot = record.lastPass.slot;
  return record.lastPass.generation == generation &&
         (!slot || std::atomic_ref(*slot).load(std::memory_order_relaxed) == record.replacement);
}

const void* objectOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

/// What the callback must call to do what the library meant by calling `previous`.
void* realFunction(const Function& record, void* previous) {
  const char* name = record.functionName.c_str();
  const void* library = objectOf(record.lastPass.slot);
  // A lazily bound slot that was never used points back into its library, at a stub which would
  // have the loader overwrite our callback. Bind it as the loader would.
  if (objectOf(previous) == library) {
    const utils::Owned<void, dlclose> everything(dlopen(nullptr, RTLD_LAZY));
    previous = dlsym(everything.get(), name);
  }
  // That can be a stub once more (in a program that takes the function's address), or our own
  // exported replacement. Both lead back to the callback.
  const void* owner = objectOf(previous);
  const bool loops = !owner || owner == library || owner == objectOf(record.replacement);
  return loops ? nextDefinition(name) : previous;
}

}  // namespace

bool HookHelper::hook(std::span<Function> records, bool force) {
  // A pass takes the loader's lock, and a library's constructor may call socket() under that. So
  // a re-installation never waits: the pass that is running does the same work.
  const Lock lock = force ? Lock(LockId::HOOKS) : Lock(LockId::HOOKS, std::try_to_lock);
  if (!lock && !force) return true;

  // Every socket() comes through here. When no statement would tell, skip what cannot have changed.
  const bool maySkip = !force && !Log::isActive(Log::LOG_LEVEL::WARNING);
  const unsigned long long generation = loaderGeneration();
  bool succeeded = true;
  for (Function& record : records) {
    succeeded &= maySkip && isSettled(record, generation)
                     ? record.lastPass.libraryFound
                     : hook(record, force, generation) != FAILED;
  }
  YUX_DEBUG(502);
  return succeeded;
}

HookHelper::Outcome HookHelper::hook(Function& record, bool force, unsigned long long generation) {
  const char* name = record.functionName.c_str();
  record.lastPass = {generation};

  plt_patcher_t* opened = nullptr;
  if (plt_patcher_open(&opened, record.library.empty() ? nullptr : record.library.c_str()) != 0) {
    YUX_WARNING(400) << "function_name=" << name << " library=" << record.library
                     << " plt_err=" << plt_patcher_error();
    return FAILED;
  }
  const utils::Owned<plt_patcher_t, plt_patcher_close> patcher(opened);
  record.lastPass.libraryFound = true;

  void* previous = nullptr;
  const int result = plt_patcher_replace(opened, name, record.replacement, &previous);
  if (result == PLT_PATCHER_FUNCTION_NOT_FOUND) {
    YUX_DEBUG(500) << name;
    return NO_SLOT;
  }
  if (result != PLT_PATCHER_SUCCESS) {
    YUX_ERROR(300) << name;
    record.lastPass = {};
    return FAILED;
  }
  plt_patcher_find(opened, name, &record.lastPass.slot);

  const std::atomic_ref saved(*record.savedAddress);
  if (previous != record.replacement && (force || !saved.load())) {
    saved = realFunction(record, previous);
    YUX_DEBUG(501) << name;
  }
  return REWRITTEN;
}

}  // namespace quorvel::hooks
