#pragma once

#include <jni.h>

#include <string>

namespace quorvel::jni {

/// The characters of a Java string, in the JVM's modified UTF-8, for the length of a native call.
/// A null string, and one that the JVM fails to hand out, is an empty text.
class JavaString {
 public:
  // With an exception pending, as after one such failure, the JVM may only be given things back.
  JavaString(JNIEnv* env, jstring string)
      : m_env(env),
        m_string(string),
        m_chars(string && !env->ExceptionCheck() ? env->GetStringUTFChars(string, nullptr)
                                                 : nullptr) {}
  ~JavaString() {
    if (m_chars) m_env->ReleaseStringUTFChars(m_string, m_chars);
  }
  JavaString(const JavaString&) = delete;
  JavaString& operator=(const JavaString&) = delete;

  const char* c_str() const { return m_chars ? m_chars : ""; }
  std::string str() const { return c_str(); }

 private:
  JNIEnv* m_env;
  jstring m_string;
  const char* m_chars;
};

}  // namespace quorvel::jni
