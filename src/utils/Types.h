#pragma once

namespace quorvel::types {

/// What a rule, or the whole policy, makes of an event.
enum QUORVEL_REPORT_TYPE : unsigned { NONE = 0, REPORT = 1, ALERT = 2, BLOCK = 3 };

/// How the items of an invocation are gathered.
enum class REPORTING_MODE : unsigned {
  DEFAULT = 0,  ///< Equal items are merged and counted.
  DETAIL = 1,   ///< Every item is kept, with its time.
  INLINE = 2,   ///< Every item is posted at once.
  UNSET = 3,
};

enum POLICY_TYPE : unsigned { ACCOUNT_POLICY = 0, FUNCTION_POLICY = 1, PERSISTENT_POLICY = 2 };

/// The language runtime of the function. The numbers are part of the C interface.
enum RUNTIME : unsigned {
  PYTHON38 = 1,
  PYTHON37 = 2,
  PYTHON36 = 3,
  PYTHON27 = 4,
  NODEJS = 5,
  JAVA8 = 6,
  JAVA11 = 7,
  CSHARP21 = 8,
  CSHARP31 = 9,
  UNKNOWN = 10,
};

constexpr bool isPython(unsigned runtime) { return runtime >= PYTHON38 && runtime <= PYTHON27; }
constexpr bool isJava(unsigned runtime) { return runtime == JAVA8 || runtime == JAVA11; }
constexpr bool isCSharp(unsigned runtime) { return runtime == CSHARP21 || runtime == CSHARP31; }

}  // namespace quorvel::types
