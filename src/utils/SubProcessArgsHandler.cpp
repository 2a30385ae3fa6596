#include "utils/SubProcessArgsHandler.h"

#include <unistd.h>

#include <algorithm>

#include "utils/EnvironmentVariablesManipulator.h"

namespace quorvel::utils {
namespace {

constexpr char kClasspathOption[] = "-cp";
constexpr char kAgentArchive[] = ":/opt/java/lib/java_agent-1.0.jar";

}  // namespace

void SubProcessArgsHandler::init(char** argv) {
  m_arguments.assign(argv, argv + m_argc);
  const auto option = std::find(m_arguments.begin(), m_arguments.end(), kClasspathOption);
  if (option != m_arguments.end()) {
    updateClasspath(static_cast<size_t>(option - m_arguments.begin()));
    return;
  }
  char directory[4096] = {};
  if (m_arguments.empty() || !getcwd(directory, sizeof directory)) return;
  m_arguments.insert(m_arguments.begin() + 1, {kClasspathOption, directory});
  m_argc += 2;
  updateClasspath(1);
}

void SubProcessArgsHandler::updateClasspath(size_t index) {
  if (index + 1 < m_arguments.size()) m_arguments[index + 1] += kAgentArchive;
}

char** SubProcessArgsHandler::getArgv() {
  if (m_pointers.empty()) m_pointers = toPointerArray(m_arguments);
  return m_pointers.data();
}

}  // namespace quorvel::utils
