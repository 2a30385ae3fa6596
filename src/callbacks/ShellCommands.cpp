// How ProcessCallbacks finds the programs in a shell's command line.

#include <algorithm>

#include "callbacks/ProcessCallbacks.h"
#include "policy/engine/Engine.h"
#include "utils/CommonUtils.h"

namespace quorvel::hooks {
namespace {

using Words = ProcessCallbacks::Words;

constexpr std::string_view kDelimiters = " ;|&";

/// The length of the piece with which `text` begins. An open quote runs to the end.
size_t pieceLength(std::string_view text) {
  const char first = text.front();
  if (first != '"' && first != '\'') return std::max<size_t>(text.find_first_of(kDelimiters), 1);
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == first && (first == '\'' || text[i - 1] != '\\')) return i + 1;
  }
  return text.size();
}

}  // namespace

bool ProcessCallbacks::isDelimiter(const std::string& text) {
  return text.find_first_of(kDelimiters) != std::string::npos;
}

Words ProcessCallbacks::splitCmdArgs(const std::string& text) {
  Words words = utils::CommonUtils::split(text, ' ');
  std::erase(words, "");
  return words;
}

Words ProcessCallbacks::splitArgs(const Words& arguments) {
  Words pieces;
  for (std::string_view rest : arguments) {
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, pieceLength(rest));
      if (piece != " ") pieces.emplace_back(piece);
      rest.remove_prefix(piece.size());
    }
  }
  return pieces;
}

Words ProcessCallbacks::extractCommands(const std::string& program, const Words& arguments) {
  if (!isShell(program)) return {program};
  const auto option = std::find(arguments.begin(), arguments.end(), "-c");
  if (option == arguments.end()) return {};

  Words commands;
  bool expectsProgram = true;
  for (const auto& piece : splitArgs({option + 1, arguments.end()})) {
    // A longer piece that holds a delimiter is a quoted text.
    if (piece.size() == 1 && isDelimiter(piece)) {
      expectsProgram = true;
    } else if (expectsProgram && piece.find('=') == std::string::npos) {
      commands.push_back(piece);
      expectsProgram = false;
    }
  }
  return commands;
}

bool ProcessCallbacks::applyProcessPolicy(const std::string& program, const Words& arguments) {
  const policy::EngineRef engine;
  const Words commands = extractCommands(program, arguments);
  return !engine || std::all_of(commands.begin(), commands.end(), [&](const std::string& command) {
    return engine->beforeCreateProcess(command, arguments);
  });
}

}  // namespace quorvel::hooks
