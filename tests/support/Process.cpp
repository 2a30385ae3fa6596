/*
 * Starts child processes for tests and turns the way they end into one number. A `Process` sends
 * the child's output to memory files, so the test can read it while the child runs and nothing
 * blocks on a full pipe. Whatever ends a child goes through `reap`, and `m_status` keeps the
 * result because a process can be waited for just once. `runAttached` leaves the streams shared,
 * and `runForked` copies the test itself instead of starting a program.
 */
#include "support/Process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace quorvel::test {
namespace {

// The pointers lead into `texts`, which has to outlive their use. The null at the end is what exec
// expects.
std::vector<char*> pointersTo(const Strings& texts) {
  std::vector<char*> pointers;
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

Strings environmentWith(const Environment& additions) {
  Strings entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Drops an inherited variable that is about to be added, so that no name occurs twice.
    if (!additions.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + '=' + value);
  return entries;
}

// Empty while the child still runs under WNOHANG, and also when waitpid fails. A child ended by
// SIGKILL gives 128 + 9 = 137.
std::optional<int> reap(pid_t pid, int options) {
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(pid, &status, options)) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  return stream << "status " << outcome.status << "\nstandard output:\n"
                << outcome.out << "\nstandard error:\n"
                << outcome.err;
}

Process::Process(const Strings& command, const Environment& environment, std::string_view input) {
  const MemoryFile in(input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, m_out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, m_err.fd(), STDERR_FILENO);
  // Has to come after the duplications: actions run in order, and this one closes the descriptors
  // they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const int error =
      posix_spawnp(&m_pid, command.at(0).c_str(), &actions, nullptr, pointersTo(command).data(),
                   pointersTo(environmentWith(environment)).data());
  posix_spawn_file_actions_destroy(&actions);
  // Throwing here skips the destructor, so `kill` does not run with a pid of 0, which would signal
  // our whole process group.
  if (error != 0) throw std::system_error(error, std::generic_category(), command[0]);
}

Process::~Process() { kill(); }

bool Process::isRunning() {
  if (!m_status) m_status = reap(m_pid, WNOHANG);
  return !m_status;
}

bool Process::waitFor(std::string_view part) {
  const auto hasCome = [&] { return out().find(part) != std::string::npos; };
  // Looks once more at the end, since the program may write `part` and exit between the two
  // checks.
  return eventually([&] { return hasCome() || !isRunning(); }) && hasCome();
}

Outcome Process::wait() {
  EXPECT_TRUE(eventually([this] { return !isRunning(); })) << "a child program does not end";
  return kill();
}

Outcome Process::kill() {
  // Once `m_status` is set no signal is sent, so a second call cannot hit a process that has
  // inherited the pid.
  if (isRunning()) {
    ::kill(m_pid, SIGKILL);
    m_status = reap(m_pid, 0).value_or(-1);
  }
  return {m_status.value_or(-1), out(), err()};
}

Outcome run(const Strings& command, const Environment& environment, std::string_view input) {
  return Process(command, environment, input).wait();
}

std::string outputOf(const Strings& command, std::string_view input) {
  const Outcome outcome = run(command, {}, input);
  if (outcome.status != 0) throw std::runtime_error(command[0] + " failed: " + outcome.err);
  return outcome.out;
}

int runAttached(const Strings& command) {
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, command.at(0).c_str(), nullptr, nullptr,
                                 pointersTo(command).data(), environ);
  if (error != 0) throw std::system_error(error, std::generic_category(), command[0]);
  return reap(pid, 0).value_or(-1);
}

int runForked(const std::function<void()>& body) {
  // Otherwise text still in the buffers would be written by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // An exception ends the copy here through std::terminate, rather than unwinding into a second
    // test runner.
    [&]() noexcept { body(); }();
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  std::optional<int> status;
  if (eventually([&] { return (status = reap(pid, WNOHANG)).has_value(); })) return *status;
  kill(pid, SIGKILL);
  return reap(pid, 0).value_or(-1);
}

Strings helper(const std::string& name, const Strings& arguments) {
  Strings command = {std::filesystem::read_symlink("/proc/self/exe"), "--helper", name};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::map<std::string, HelperBody>& helperPrograms() {
  // Built on first use, because HELPER_PROGRAM registers during static initialization, whose order
  // across source files is not fixed.
  static std::map<std::string, HelperBody> programs;
  return programs;
}

}  // namespace quorvel::test
