// The native methods of the Java interface, called through a stand-in for the JVM's interface,
// which unlike a real JVM can be made to fail handing out the characters of a string.

#include <jni.h>

#include "Function.h"

extern "C" JNIEXPORT void JNICALL Java_io_quorvel_interfaces_NativeInterface_handleBeforeStart(
    JNIEnv* env, jobject, jstring functionId, jstring functionName, jstring sourceIp,
    jstring requestId);

namespace quorvel::test {
namespace {

using namespace testing;

/// The interface of one thread. A string is its own characters; handing out "fails" fails and
/// leaves an exception pending, as a JVM does when it runs out of memory.
class StandInJvm {
 public:
  StandInJvm() {
    s_current = this;
    m_functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return s_current->m_pending; };
    m_functions.GetStringUTFChars = [](JNIEnv*, jstring string, jboolean*) -> const char* {
      const char* chars = reinterpret_cast<const char*>(string);
      if (s_current->m_pending) ADD_FAILURE() << "asked for " << chars << " with an exception";
      s_current->m_handedOut.emplace_back(chars);
      s_current->m_pending = chars == std::string_view("fails");
      return s_current->m_pending ? nullptr : chars;
    };
    m_functions.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char* chars) {
      s_current->m_handedBack.emplace_back(chars);
    };
    m_env.functions = &m_functions;
  }
  ~StandInJvm() { s_current = nullptr; }
  StandInJvm(const StandInJvm&) = delete;
  StandInJvm& operator=(const StandInJvm&) = delete;

  JNIEnv* env() { return &m_env; }
  static jstring string(const char* text) {
    return reinterpret_cast<jstring>(const_cast<char*>(text));
  }

  /// Clears the exception, as the JVM does when it throws it on return.
  void returnToJava() { m_pending = false; }

  Strings m_handedOut;
  Strings m_handedBack;

 private:
  static inline StandInJvm* s_current = nullptr;
  JNINativeInterface_ m_functions{};
  JNIEnv m_env{};
  bool m_pending = false;
};

using JavaCalls = FunctionTest;

TEST_F(JavaCalls, TakeTheirStringsInArgumentOrderAndBlankThoseFromAFailedOneOn) {
  const struct {
    Strings arguments;
    Strings handedOut, handedBack;
    const char *functionId, *sourceIp, *requestId;
  } cases[] = {
      {{"id-1", "name-1", "192.0.2.1", "first"},
       {"id-1", "name-1", "192.0.2.1", "first"},
       {"first", "192.0.2.1", "name-1", "id-1"},
       "id-1",
       "192.0.2.1",
       "first"},
      {{"id-2", "fails", "192.0.2.2", "second"}, {"id-2", "fails"}, {"id-2"}, "id-2", "", ""},
  };
  publish(guarding("block"));
  initialise();
  StandInJvm jvm;
  for (const auto& row : cases) {
    jvm.m_handedOut.clear();
    jvm.m_handedBack.clear();
    const auto string = [&](size_t index) {
      return StandInJvm::string(row.arguments[index].c_str());
    };
    Java_io_quorvel_interfaces_NativeInterface_handleBeforeStart(jvm.env(), nullptr, string(0),
                                                                 string(1), string(2), string(3));
    jvm.returnToJava();
    EXPECT_EQ(jvm.m_handedOut, row.handedOut);
    EXPECT_EQ(jvm.m_handedBack, row.handedBack);
    EXPECT_TRUE(opens("/tmp/data"));
    endInvocation();
  }
  TerminateZERIV();

  const auto reports = services.reports();
  ASSERT_EQ(reports.size(), std::size(cases));
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["functionId"], cases[i].functionId) << i;
    EXPECT_EQ(reports[i]["sourceIp"], cases[i].sourceIp) << i;
    EXPECT_EQ(reports[i]["requestId"], cases[i].requestId) << i;
  }
}

}  // namespace
}  // namespace quorvel::test
