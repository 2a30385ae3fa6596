#include "utils/EnvironmentVariablesManipulator.h"

#include <cerrno>
#include <cstdlib>

#include "log/Log.h"
#include "utils/CommonUtils.h"
#include "utils/Lock.h"

namespace quorvel::utils {
namespace {

using Self = EnvironmentVariablesManipulator;

constinit char g_processCallstack[1024] = {};

/// Returns 0 or the error number. Under our lock, so that no fork happens while we hold libc's.
int setenvLocked(const std::string& name, const std::string& value, bool overwrite) {
  const Lock lock(LockId::SETENV);
  return ::setenv(name.c_str(), value.c_str(), overwrite) == 0 ? 0 : errno;
}

void mirrorCallStack(const std::string& name, const std::string& value) {
  if (name == Self::ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK) {
    Self::updateProcessesCallStack(value);
  }
}

std::string findToken(const std::string& value, const std::string& element, char delimiter,
                      bool partial, const std::string& shown) {
  for (const auto& token : CommonUtils::split(value, delimiter)) {
    if (partial ? token.find(element) != std::string::npos : token == element) {
      YUX_DEBUG(3700) << "element " << element << " variable " << shown;
      return token;
    }
  }
  YUX_DEBUG(3701) << "element " << element << " variable " << shown;
  return {};
}

/// `chain` in at most `room` bytes. Whole elements are dropped after the first, oldest first, so
/// that every process still names the main process and itself, and a text written back into the
/// environment of a child never ends in a piece of an element. Only an element too long to fit
/// beside the first one is cut.
std::string shortenedCallStack(const std::string& chain, size_t room) {
  if (chain.size() <= room) return chain;
  const size_t firstEnd = chain.find(';');
  if (firstEnd == std::string::npos || firstEnd + 1 >= room) return chain.substr(0, room);
  const size_t budget = room - firstEnd - 1;
  // The element boundary nearest to the end that leaves no more than the budget. It lies past the
  // first element, since the chain is longer than the room.
  const size_t newest = chain.find(';', chain.size() - budget - 1);
  const size_t keptStart = newest == std::string::npos ? chain.rfind(';') + 1 : newest + 1;
  return chain.substr(0, firstEnd + 1) + chain.substr(keptStart, budget);
}

}  // namespace

void Self::setVariable(const std::string& name, const std::string& value, bool overwrite) {
  setenvLocked(name, value, overwrite);
  mirrorCallStack(name, value);
  YUX_DEBUG(3709) << name << "=" << value << " force=" << overwrite;
}

void Self::setVariableIfNotEqual(const std::string& name, const std::string& value) {
  const char* current = std::getenv(name.c_str());
  const bool equal = current && value == current;
  YUX_DEBUG(3710) << name << " actual value " << current << " expected " << value;
  if (!equal) setVariable(name, value, true);
}

void Self::replaceVariable(const std::string& name, const std::optional<std::string>& value) {
  const char* current = std::getenv(name.c_str());
  if (value ? current && *value == current : !current) return;
  {
    const Lock lock(LockId::SETENV);
    // All of its entries: an environment can hold a name twice.
    ::unsetenv(name.c_str());
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
  YUX_DEBUG(3709) << name << "=" << value.value_or("(removed)") << " force=1";
}

void Self::setElementInVariable(const std::string& name, const std::string& element,
                                char delimiter) {
  const char* found = std::getenv(name.c_str());
  if (!found) {
    if (const int error = setenvLocked(name, element, true)) {
      YUX_ERROR(2200) << name << "=" << element << " errno " << CommonUtils::errorText(error);
      return;
    }
    mirrorCallStack(name, element);
    YUX_DEBUG(3706) << name << "=" << element;
    return;
  }

  const std::string current = found;
  if (!getElementOfValue(current, element, delimiter, false).empty()) {
    YUX_DEBUG(3708) << element << " in " << current;
    return;
  }
  const std::string extended = current + delimiter + element;
  if (const int error = setenvLocked(name, extended, true)) {
    YUX_ERROR(2201) << element << " to " << name << " errno " << CommonUtils::errorText(error);
    return;
  }
  mirrorCallStack(name, extended);
  YUX_DEBUG(3707) << element << " to " << extended;
}

std::string Self::getElement(const std::string& entry, const std::string& element, char delimiter,
                             bool partial) {
  return findToken(getVariableValue(entry), element, delimiter, partial, entry);
}

std::string Self::getElementOfValue(const std::string& value, const std::string& element,
                                    char delimiter, bool partial) {
  return findToken(value, element, delimiter, partial, value);
}

std::string Self::getVariableName(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

std::string Self::getVariableValue(const std::string& entry) {
  return entry.substr(entry.find('=') + 1);
}

unsigned Self::calculateEnvpSize(char* const* envp) {
  unsigned size = 0;
  while (envp && envp[size]) ++size;
  return size;
}

std::string Self::getProcessesCallStack() {
  const Lock lock(LockId::CALL_STACK);
  return g_processCallstack;
}

void Self::updateProcessesCallStack(const std::string& text) {
  const std::string kept = shortenedCallStack(text, sizeof g_processCallstack - 1);
  const Lock lock(LockId::CALL_STACK);
  g_processCallstack[kept.copy(g_processCallstack, kept.size())] = '\0';
}

Self::EnvironmentVariablesManipulator(char* const* envp)
    : m_entries(envp, envp + calculateEnvpSize(envp)) {}

int Self::getVariableIndex(const std::string& name) const {
  const std::string prefix = name + "=";
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

void Self::addVariable(const std::string& name, const std::string& value, bool overwrite) {
  const int index = getVariableIndex(name);
  if (index < 0) {
    m_entries.push_back(name + "=" + value);
  } else if (overwrite) {
    m_entries[static_cast<size_t>(index)] = name + "=" + value;
  }
}

void Self::replace(const std::string& name, const std::optional<std::string>& value) {
  const std::string prefix = name + "=";
  std::erase_if(m_entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
  if (value) m_entries.push_back(prefix + *value);
}

void Self::addElementToVariable(const std::string& name, const std::string& element,
                                char delimiter) {
  const int index = getVariableIndex(name);
  if (index < 0) {
    m_entries.push_back(name + "=" + element);
    YUX_DEBUG(3703) << m_entries.back();
    mirrorCallStack(name, element);
    return;
  }

  std::string& entry = m_entries[static_cast<size_t>(index)];
  if (getElement(entry, element, delimiter, false).empty()) {
    entry += delimiter + element;
    YUX_DEBUG(3704) << entry;
  } else {
    YUX_DEBUG(3705) << entry;
  }
  // Also when nothing changed: a program that executes itself again finds its own element.
  mirrorCallStack(name, getVariableValue(entry));
}

std::string Self::getElementFromVariable(const std::string& name, const std::string& element,
                                         char delimiter) const {
  const int index = getVariableIndex(name);
  if (index < 0) {
    YUX_DEBUG(3702);
    return {};
  }
  return getElement(m_entries[static_cast<size_t>(index)], element, delimiter, false);
}

char** Self::getEvnironmentVariables() {
  m_pointers = toPointerArray(m_entries);
  return m_pointers.data();
}

std::vector<char*> toPointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace quorvel::utils
