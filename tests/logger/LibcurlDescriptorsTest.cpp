#include "net/LibcurlDescriptors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <openssl/bio.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/Basics.h"
#include "support/Process.h"

namespace quorvel::test {
namespace {

using namespace testing;

/// Within a call of ours into libcurl, OpenSSL opens a file with the mode arguments[0], through
/// the slot for fopen64 that the library rewrote, and arguments[1] says whether the file must lie
/// at one of our numbers.
HELPER_PROGRAM(opensslOpensAFile) {
  void* libcurl = dlopen("libcurl.so.4", RTLD_NOW);
  ASSERT_NE(libcurl, nullptr);
  net::ownDescriptorsOf(libcurl);
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(crypto, nullptr);
  const auto newFile = reinterpret_cast<decltype(&BIO_new_file)>(dlsym(crypto, "BIO_new_file"));
  const auto control = reinterpret_cast<decltype(&BIO_ctrl)>(dlsym(crypto, "BIO_ctrl"));
  const auto release = reinterpret_cast<decltype(&BIO_free)>(dlsym(crypto, "BIO_free"));
  ASSERT_TRUE(newFile && control && release);

  const std::string path = kScratchDir / "opened";
  writeFile(path, "text");
  BIO* file = nullptr;
  {
    const net::IntoLibcurl call;
    file = newFile(path.c_str(), arguments.at(0).c_str());
  }
  ASSERT_NE(file, nullptr) << arguments[0];
  FILE* stream = nullptr;
  control(file, BIO_C_GET_FILE_PTR, 0, &stream);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  if (arguments.at(1) == "ours") {
    EXPECT_GE(fileno(stream), 50);
  }
  release(file);
}

TEST(LibcurlFiles, AreCloseOnExecWhateverTheModeThatOpenSSLOpensThemWith) {
  const struct {
    const char* mode;
    const char* number;
  } cases[] = {{"r", "ours"}, {"rb", "ours"}, {"w", "any"},
               {"a+", "any"}, {"r+b", "any"}, {"w,ccs=UTF-8", "any"}};
  // glibc keeps the conversion steps of a stream with a character set for good, which the leak
  // checker of a sanitized build would report as a leak of the helper's.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const Environment keptSteps = {
      {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.mode);
    const bool namesACharacterSet = std::string_view(row.mode).find(",ccs=") != std::string::npos;
    const Outcome outcome = run(helper("opensslOpensAFile", {row.mode, row.number}),
                                namesACharacterSet ? keptSteps : Environment{});
    EXPECT_EQ(outcome.status, 0) << outcome;
  }
}

}  // namespace
}  // namespace quorvel::test
