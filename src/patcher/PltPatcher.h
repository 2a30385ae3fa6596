#pragma once

#include <cstddef>

// Rewrites the slots of the global offset table through which a loaded object calls functions of
// other objects. Not thread-safe: callers hold the hooks lock.

/// One object's relocation table.
struct plt_patcher_t;

enum plt_patcher_result : int {
  PLT_PATCHER_END = -1,
  PLT_PATCHER_SUCCESS = 0,
  PLT_PATCHER_FILE_NOT_FOUND = 1,
  PLT_PATCHER_INVALID_FILE_FORMAT = 2,
  PLT_PATCHER_FUNCTION_NOT_FOUND = 3,
  PLT_PATCHER_INVALID_ARGUMENT = 4,
  PLT_PATCHER_OUT_OF_MEMORY = 5,
  PLT_PATCHER_INTERNAL_ERROR = 6,
};

/// Opens a library that is loaded already; a null `filename` is the main program.
int plt_patcher_open(plt_patcher_t** handle, const char* filename);
int plt_patcher_open_by_handle(plt_patcher_t** handle, void* dlHandle);
/// Opens the object that contains `address`.
int plt_patcher_open_by_address(plt_patcher_t** handle, void* address);
void plt_patcher_close(plt_patcher_t* handle);

/// Gives the next function slot from `*position` on, or PLT_PATCHER_END.
int plt_patcher_enum(plt_patcher_t* handle, unsigned* position, const char** name, void*** slot);
/// Gives the first slot of a function.
int plt_patcher_find(plt_patcher_t* handle, const char* functionName, void*** slot);
/// Rewrites that slot, and leaves its page as protected as it was. `oldAddress` may be null.
int plt_patcher_replace(plt_patcher_t* handle, const char* functionName, void* newAddress,
                        void** oldAddress);

/// One slot of several to rewrite: the function and its new address go in; the slot's content
/// before (left as it is when there is no slot), and the result that plt_patcher_replace() would
/// give, come out.
struct plt_patcher_replacement {
  const char* functionName;
  void* newAddress;
  void* oldAddress = nullptr;
  int result = PLT_PATCHER_SUCCESS;
};

/// Rewrites each slot as plt_patcher_replace() does, whatever became of the others, and asks the
/// kernel once about the protection of a page that several of them share.
void plt_patcher_replace_all(plt_patcher_t* handle, plt_patcher_replacement* replacements,
                             size_t count);

/// The text of the last error.
const char* plt_patcher_error();
