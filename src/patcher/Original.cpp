#include "patcher/Original.h"

#include <dlfcn.h>
#include <gnu/lib-names.h>

#include "utils/Handles.h"
#include "utils/Shield.h"

namespace quorvel::hooks {

void* nextDefinition(const char* name) {
  return utils::shielded<void*>(nullptr, [name] {
    if (void* next = dlsym(RTLD_NEXT, name)) return next;
    // Nothing follows us when we were loaded as the dependency of a dependency, behind libc.
    const utils::Owned<void, dlclose> libc(dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD));
    return dlsym(libc.get(), name);
  });
}

}  // namespace quorvel::hooks
