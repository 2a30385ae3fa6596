#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// Carries the library into new processes. The static operations edit this process's own
/// environment, from any thread; an object is an editable copy of an environment, for a new
/// program, and belongs to the thread that made it.
///
/// Whichever of the two last wrote PROCESSES_CALL_STACK also set the call-stack text that goes
/// into this process's log lines and report items.
class EnvironmentVariablesManipulator {
 public:
  static constexpr const char* QUORVEL_SHARED_OBJECT_NAME = "libosyux";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_LD_PRELOAD = "LD_PRELOAD";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID = "MAIN_PROCESS_PID";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK =
      "PROCESSES_CALL_STACK";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_CUSTOMER_ACCOUNT_ID =
      "QUORVEL_YUX_CUSTOMER_ACCOUNT_ID";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_AWS_EXECUTION_ENV = "AWS_EXECUTION_ENV";
  static constexpr const char* ENVIRONMENT_VARIABLE_AWS_LAMBDA_FUNCTION_NAME =
      "AWS_LAMBDA_FUNCTION_NAME";
  static constexpr const char* ENVIRONMENT_VARIABLE_AWS_LAMBDA_FUNCTION_VERSION =
      "AWS_LAMBDA_FUNCTION_VERSION";
  static constexpr const char* ENVIRONMENT_VARIABLE_AWS_REGION = "AWS_REGION";
  /// What the built-in policy of the function does.
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_DEFAULT_MODE = "QUORVEL_DEFAULT_MODE";
  /// The digests of the shared records that a child must run under, as its parent had them.
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_FUNCTION_RECORD =
      "QUORVEL_FUNCTION_RECORD";
  static constexpr const char* ENVIRONMENT_VARIABLE_NAME_ACCOUNT_RECORD = "QUORVEL_ACCOUNT_RECORD";

  static void setVariable(const std::string& name, const std::string& value, bool overwrite);
  static void setVariableIfNotEqual(const std::string& name, const std::string& value);
  /// Gives the variable exactly `value`, or removes it when there is none.
  static void replaceVariable(const std::string& name, const std::optional<std::string>& value);
  /// Appends `element` to the variable unless it is one of its elements already.
  static void setElementInVariable(const std::string& name, const std::string& element,
                                   char delimiter);

  /// The first token of a "name=value" entry that equals `element` (with `partial`: that
  /// contains it), or an empty text.
  static std::string getElement(const std::string& entry, const std::string& element,
                                char delimiter, bool partial);
  /// The same for a bare value, in which a "=" is a character like any other.
  static std::string getElementOfValue(const std::string& value, const std::string& element,
                                       char delimiter, bool partial);
  static std::string getVariableName(const std::string& entry);
  static std::string getVariableValue(const std::string& entry);
  static unsigned calculateEnvpSize(char* const* envp);

  static std::string getProcessesCallStack();
  /// Keeps at most 1023 bytes: the first element and as many of the newest as fit.
  static void updateProcessesCallStack(const std::string& text);

  /// A null `envp` is an empty environment.
  explicit EnvironmentVariablesManipulator(char* const* envp);

  /// -1 when the copy has no such variable.
  int getVariableIndex(const std::string& name) const;
  void addVariable(const std::string& name, const std::string& value, bool overwrite);
  /// Leaves the copy one entry of the variable, with `value`, or none when there is no value.
  void replace(const std::string& name, const std::optional<std::string>& value);
  void addElementToVariable(const std::string& name, const std::string& element, char delimiter);
  std::string getElementFromVariable(const std::string& name, const std::string& element,
                                     char delimiter) const;
  /// Null-terminated; valid until the copy is changed or destroyed.
  char** getEvnironmentVariables();

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

/// Pointers to `texts` and a closing null, as the exec family and main() take them.
std::vector<char*> toPointerArray(std::vector<std::string>& texts);

}  // namespace quorvel::utils
