#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "net/LibcurlDescriptors.h"
#include "patcher/HookHelper.h"
#include "patcher/LoadedObject.h"
#include "patcher/PltPatcher.h"
#include "support/FakeEngine.h"
#include "system/Deployment.h"
#include "utils/Handles.h"

namespace quorvel::test {
namespace {

using hooks::Function;
using hooks::HookHelper;
using testing::ElementsAre;
using testing::StartsWith;

int callback() { return 0; }
void* const kCallback = reinterpret_cast<void*>(callback);

int protectionOf(void** slot) {
  hooks::Mapping mapping{};
  EXPECT_EQ(hooks::findMapping(slot, mapping), 0);
  return mapping.protection;
}

class Patcher : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    plt_patcher_t* opened = nullptr;
    ASSERT_EQ(plt_patcher_open_by_address(&opened, dlsym(library, "perform")), 0)
        << plt_patcher_error();
    patcher.reset(opened);
    ASSERT_EQ(plt_patcher_find(opened, "chmod", &slot), 0);
  }

  const std::string path = kProgramsDir / GetParam() / "System.Native.so";
  void* const library = dlopen(path.c_str(), RTLD_LAZY);
  utils::Owned<plt_patcher_t, plt_patcher_close> patcher;
  void** slot = nullptr;
};

INSTANTIATE_TEST_SUITE_P(, Patcher, testing::Values("lazy", "now", "noplt"),
                         [](const auto& row) { return row.param; });

TEST_P(Patcher, LeavesAPageAsProtectedAsItWas) {
  constexpr int kWritable = PROT_READ | PROT_WRITE;
  const int before = protectionOf(slot);
  EXPECT_EQ(before, GetParam() == "lazy" ? kWritable : PROT_READ);
  ASSERT_EQ(plt_patcher_replace(patcher.get(), "chmod", kCallback, nullptr), 0);
  EXPECT_EQ(*slot, kCallback);
  EXPECT_EQ(protectionOf(slot), before);

  // As when the page is shared with data.
  const auto pageSize = static_cast<uintptr_t>(getpagesize());
  mprotect(reinterpret_cast<char*>(slot) - reinterpret_cast<uintptr_t>(slot) % pageSize, pageSize,
           kWritable);
  void* previous = nullptr;
  ASSERT_EQ(plt_patcher_replace(patcher.get(), "chmod", nullptr, &previous), 0);
  EXPECT_EQ(previous, kCallback);
  EXPECT_EQ(protectionOf(slot), kWritable);
}

// Several slots in one call, which asks the kernel once for a page that they share.
TEST_P(Patcher, RewritesSeveralSlotsAtOnceAndTellsEachOutcome) {
  const int before = protectionOf(slot);
  void** openSlot = nullptr;
  ASSERT_EQ(plt_patcher_find(patcher.get(), "open", &openSlot), 0);
  void* const realOpen = *openSlot;
  void* const realChmod = *slot;
  plt_patcher_replacement replacements[] = {
      {"chmod", kCallback}, {"no_such_function", kCallback}, {"open", kCallback}};
  plt_patcher_replace_all(patcher.get(), replacements, std::size(replacements));
  EXPECT_EQ(replacements[0].result, PLT_PATCHER_SUCCESS);
  EXPECT_EQ(replacements[0].oldAddress, realChmod);
  EXPECT_EQ(replacements[1].result, PLT_PATCHER_FUNCTION_NOT_FOUND);
  EXPECT_EQ(replacements[1].oldAddress, nullptr);
  EXPECT_EQ(replacements[2].result, PLT_PATCHER_SUCCESS);
  EXPECT_EQ(replacements[2].oldAddress, realOpen);
  EXPECT_EQ(*slot, kCallback);
  EXPECT_EQ(*openSlot, kCallback);
  EXPECT_EQ(protectionOf(slot), before);
  EXPECT_EQ(protectionOf(openSlot), before);

  ASSERT_EQ(plt_patcher_replace(patcher.get(), "chmod", realChmod, nullptr), 0);
  ASSERT_EQ(plt_patcher_replace(patcher.get(), "open", realOpen, nullptr), 0);
  EXPECT_EQ(*slot, realChmod);
  EXPECT_EQ(*openSlot, realOpen);
}

TEST_P(Patcher, SavesTheRealFunctionAndKeepsItUnlessForced) {
  void* saved = nullptr;
  Function records[] = {{"/no/such/library.so", "chmod", kCallback, &saved},
                        {path, "chmo", kCallback, &saved},
                        {path, "chmod", kCallback, &saved}};
  void* const real = dlsym(RTLD_DEFAULT, "chmod");
  void* const other = dlsym(RTLD_DEFAULT, "getpid");

  const std::string log =
      logOf(Level::WARNING, [&] { EXPECT_FALSE(HookHelper::hook(records, true)); });
  EXPECT_THAT(logTexts(log, 400),
              ElementsAre(StartsWith(
                  "function_name=chmod library=/no/such/library.so plt_err=dlopen error: ")));
  EXPECT_EQ(saved, real);
  EXPECT_TRUE(HookHelper::hook(std::span(records).subspan(1), true));
  EXPECT_EQ(saved, real);

  for (const bool force : {false, true}) {
    plt_patcher_replace(patcher.get(), "chmod", other, nullptr);
    EXPECT_FALSE(HookHelper::hook(records, force));
    EXPECT_EQ(*slot, kCallback);
    EXPECT_EQ(saved, force ? other : real);
  }
}

TEST(PatcherErrors, SayWhatWasWrong) {
  plt_patcher_t* patcher = nullptr;
  EXPECT_EQ(plt_patcher_open_by_handle(&patcher, nullptr), PLT_PATCHER_FILE_NOT_FOUND);
  EXPECT_EQ(plt_patcher_replace(patcher, "open", nullptr, nullptr), PLT_PATCHER_INVALID_ARGUMENT);

  writeFile("lib.so", readFile(kProgramsDir / "now/System.Native.so"));
  const std::string path = kScratchDir / "lib.so";
  EXPECT_EQ(plt_patcher_open(&patcher, path.c_str()), PLT_PATCHER_FILE_NOT_FOUND)
      << "not loaded yet";
  ASSERT_TRUE(dlopen(path.c_str(), RTLD_LAZY));
  writeFile(path, std::string(100, 'x'));
  EXPECT_EQ(plt_patcher_open(&patcher, path.c_str()), PLT_PATCHER_INVALID_FILE_FORMAT);
  EXPECT_STREQ(plt_patcher_error(), "invalid file signature: 0x78,0x78,0x78,0x78");
}

/// Rewrites the slot for socket() of a lazily bound object, as that of a libcurl which the host
/// loaded first, then calls through it twice.
HELPER_PROGRAM(lazilyBoundSocketSlot) {
  void* object = dlopen((kProgramsDir / "lazy/System.Native.so").c_str(), RTLD_LAZY);
  ASSERT_NE(object, nullptr);
  const auto slotHolds = [&] {
    plt_patcher_t* patcher = nullptr;
    void** slot = nullptr;
    EXPECT_EQ(plt_patcher_open_by_handle(&patcher, object), PLT_PATCHER_SUCCESS);
    EXPECT_EQ(plt_patcher_find(patcher, "socket", &slot), PLT_PATCHER_SUCCESS);
    void* const held = slot ? *slot : nullptr;
    plt_patcher_close(patcher);
    return held;
  };
  const auto perform = reinterpret_cast<void (*)(char*)>(dlsym(object, "perform"));
  ASSERT_NE(perform, nullptr);
  net::ownDescriptorsOf(object);
  void* const rewritten = slotHolds();
  Dl_info slotTarget{};
  Dl_info fixture{};
  ASSERT_NE(dladdr(rewritten, &slotTarget), 0);
  ASSERT_NE(dladdr(reinterpret_cast<void*>(perform), &fixture), 0);
  EXPECT_NE(slotTarget.dli_fbase, fixture.dli_fbase) << "the slot leads out of the object";
  for (int i = 0; i < 2; ++i) {
    char action[] = "address,127.0.0.1";
    perform(action);
  }
  EXPECT_EQ(slotHolds(), rewritten);
}

TEST(LibcurlSlots, StayOursAfterTheFirstCallThroughALazilyBoundOne) {
  const Outcome outcome = run(helper("lazilyBoundSocketSlot"));
  EXPECT_EQ(outcome.status, 0) << outcome;
  // Both connections were made, through whatever the slot held.
  EXPECT_EQ(outcome.out, "= ok\n= ok\n") << outcome;
}

// The text is read in blocks and the reading stops at the region, so a region's line may lie in
// any block, first or last.
TEST(Mappings, AreFoundForEveryRegionWhereverItsLineLies) {
  // With the libraries behind it, as a runtime has them.
  ASSERT_NE(dlopen("libcurl.so.4", RTLD_LAZY), nullptr);
  const std::string maps = readFile("/proc/self/maps");
  // More than two blocks' worth.
  ASSERT_GT(maps.size(), 2 * 4096U);
  int checked = 0;
  for (const auto& line : linesOf(maps)) {
    // Read here field by field, not with the library's own format, so that a mistake in that is
    // not made twice: "start-end rights offset device inode", then the path after the blanks.
    std::istringstream fields(line);
    std::string range, rights, offset, device, inode;
    if (!(fields >> range >> rights >> offset >> device >> inode)) continue;
    std::string path;
    std::getline(fields >> std::ws, path);
    if (path.empty()) continue;
    ASSERT_EQ(rights.size(), 4U) << line;
    const size_t dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << line;
    const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    ASSERT_LT(start, end) << line;
    const int protection = (rights[0] == 'r' ? PROT_READ : 0) |
                           (rights[1] == 'w' ? PROT_WRITE : 0) | (rights[2] == 'x' ? PROT_EXEC : 0);
    // The first byte and the last: each is found in this region and no other.
    for (const auto address : {start, end - 1}) {
      hooks::Mapping mapping{};
      ASSERT_EQ(hooks::findMapping(reinterpret_cast<void*>(address), mapping), 0) << line;
      EXPECT_EQ(mapping.path, path) << line;
      EXPECT_EQ(mapping.protection, protection) << line;
    }
    ++checked;
  }
  EXPECT_GT(checked, 20);
  hooks::Mapping mapping{};
  EXPECT_NE(hooks::findMapping(nullptr, mapping), 0);
}

}  // namespace
}  // namespace quorvel::test
