// The native methods of io.quorvel.interfaces.NativeInterface.

#include <array>
#include <tuple>

#include "jni/JavaString.h"
#include "os_yux.h"

namespace {

/// Calls `function` with the texts of the Java strings, which are released in reverse order when
/// it has returned.
template <typename Function, typename... Strings>
auto withTexts(JNIEnv* env, Function function, Strings... strings) {
  // The elements of a braced list are built from left to right, the arguments of a call in no set
  // order. After a failed GetStringUTFChars only the arguments from that one on may be empty.
  const std::array<quorvel::jni::JavaString, sizeof...(strings)> texts{{{env, strings}...}};
  return std::apply([&](const auto&... text) { return function(text.c_str()...); }, texts);
}

}  // namespace

#define NATIVE_METHOD(Result, name) \
  extern "C" JNIEXPORT Result JNICALL Java_io_quorvel_interfaces_NativeInterface_##name

NATIVE_METHOD(void, initializeZERIV)(JNIEnv* env, jobject, jstring library) {
  withTexts(env, InitializeZERIV, library, nullptr);
}

NATIVE_METHOD(void, handleBeforeStart)
(JNIEnv* env, jobject, jstring functionId, jstring functionName, jstring sourceIp,
 jstring requestId) {
  withTexts(env, HandleBeforeStart, functionId, functionName, sourceIp, requestId);
}

NATIVE_METHOD(void, handleBeforeComplete)(JNIEnv*, jobject) { HandleBeforeComplete(); }

NATIVE_METHOD(jboolean, hasCodeInjection)(JNIEnv* env, jobject, jstring code) {
  return withTexts(env, HasCodeInjection, code);
}

NATIVE_METHOD(jboolean, handleIOFilter)
(JNIEnv* env, jobject, jstring type, jstring input, jstring output) {
  return withTexts(env, HandleIoFilter, type, input, output);
}

NATIVE_METHOD(jboolean, handleAPIFilter)
(JNIEnv* env, jobject, jstring apiType, jstring data, jstring service, jstring action,
 jstring resource, jstring response) {
  return withTexts(env, HandleApiFilter, apiType, data, service, action, resource, response);
}

NATIVE_METHOD(jboolean, handleHTTPFilter)
(JNIEnv* env, jobject, jstring httpType, jstring data, jstring method, jstring url, jstring port,
 jstring unused) {
  return withTexts(env, HandleHTTPFilter, httpType, data, method, url, port, unused);
}

NATIVE_METHOD(jboolean, isFunctionVersionAllowed)(JNIEnv*, jobject) {
  return IsFunctionVersionAllowed();
}
