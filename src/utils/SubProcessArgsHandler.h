#pragma once

#include <string>
#include <vector>

namespace quorvel::utils {

/// The command line of a `java` child, with the agent's archive added to its class path.
class SubProcessArgsHandler {
 public:
  SubProcessArgsHandler(int argc, char** argv) : m_argc(argc) { init(argv); }

  int getArgc() const { return m_argc; }
  /// Null-terminated; valid while the handler lives.
  char** getArgv();

 private:
  void init(char** argv);
  void updateClasspath(size_t index);

  int m_argc;
  std::vector<std::string> m_arguments;
  std::vector<char*> m_pointers;
};

}  // namespace quorvel::utils
