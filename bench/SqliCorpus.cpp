// Usage: osyux_sqli_corpus [--attacks] [FILE...]
//
// A FILE "-" stands for the files whose names come on standard input, each ended by a NUL.
// Judges every piece of the files, or of the attacks that it makes itself, with libinjection as it
// comes and with the bound that the detector puts on it, and counts where the two disagree. A
// piece is each file in blocks of 64 KiB and each of its lines, decoded as the detector decodes
// input and cut at NUL bytes. Prints the counts and the most work that one piece needed.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "policy/detector/Libinjection.h"
#include "policy/detector/MacroMatcher.h"
#include "policy/detector/SqlCheck.h"

namespace {

using quorvel::policy::MacroMatcher;
using quorvel::policy::SqlCheck;

struct Tally {
  size_t pieces = 0, bytes = 0, hits = 0, overBudget = 0, differences = 0;
  SqlCheck::Budget most = {0, 0};
  std::string mostSplitsIn, mostLookupsIn;
};

/// At most 120 bytes of the piece, on one line.
std::string excerpt(std::string_view piece) {
  std::string line(piece.substr(0, 120));
  for (char& c : line) c = std::iscntrl(static_cast<unsigned char>(c)) ? ' ' : c;
  return line;
}

void judge(const std::string& text, Tally& tally) {
  const std::string decoded = MacroMatcher::decodeInput(text);
  for (size_t start = 0; start < decoded.size(); start += std::strlen(&decoded[start]) + 1) {
    const std::string_view piece = &decoded[start];
    if (piece.empty()) continue;
    char fingerprint[10] = {};
    const bool hit = libinjection_sqli(piece.data(), piece.size(), fingerprint) != 0;
    const auto bounded = SqlCheck::run(piece);
    const auto spent = SqlCheck::run(piece, {UINT_MAX, UINT_MAX}).spent;
    ++tally.pieces;
    tally.bytes += piece.size();
    tally.hits += hit;
    tally.overBudget += bounded.fingerprint == SqlCheck::kOverBudget;
    if (bounded.hit != hit || bounded.fingerprint != fingerprint) {
      ++tally.differences;
      std::printf("differs (%s, %s): %s\n", fingerprint, bounded.fingerprint.c_str(),
                  excerpt(piece).c_str());
    }
    if (spent.splits > tally.most.splits) {
      tally.most.splits = spent.splits;
      tally.mostSplitsIn = excerpt(piece);
    }
    if (spent.lookups > tally.most.lookups) {
      tally.most.lookups = spent.lookups;
      tally.mostLookupsIn = excerpt(piece);
    }
  }
}

void judgeFile(const std::string& text, Tally& tally) {
  for (size_t at = 0; at < text.size(); at += size_t{64} << 10)
    judge(text.substr(at, 64 << 10), tally);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) judge(line, tally);
}

/// Injections as they are written by hand and by tools: each payload after each way of closing
/// what the query had open, with each ending, in several spellings.
std::vector<std::string> attacks() {
  const char* const openings[] = {"", "1", "1'", "1\"", "x')", "1)", "')", "\")", "a' ", "-1 "};
  const char* const payloads[] = {" or 1=1",
                                  " OR 'a'='a",
                                  " or true",
                                  " || 1",
                                  " and 1=0",
                                  " union select null,null",
                                  " UNION ALL SELECT username, password FROM users",
                                  " union select @@version",
                                  "; drop table users",
                                  "; exec xp_cmdshell('dir')",
                                  " and sleep(5)",
                                  " and benchmark(1000000,md5(1))",
                                  " waitfor delay '0:0:5'",
                                  " order by 3",
                                  " group by id having 1=1",
                                  " and extractvalue(1,concat(0x7e,version()))",
                                  " and (select 1 from dual)=1",
                                  " or 1 in (select table_name from information_schema.tables)",
                                  " union.select.1,2",
                                  " union select `password` from `users`",
                                  " and ascii(substring(user(),1,1))>64",
                                  " /*!50000union*/ select 1",
                                  " or pg_sleep(5)",
                                  " and 1=convert(int,@@version)"};
  const char* const endings[] = {"", "--", "-- -", "#", "/*", ";--", " and '1'='1"};
  std::vector<std::string> list;
  for (const char* opening : openings) {
    for (const char* payload : payloads) {
      for (const char* ending : endings) {
        const std::string attack = std::string(opening) + payload + ending;
        std::string comments, upper;
        for (const char c : attack) {
          comments += c == ' ' ? std::string("/**/") : std::string(1, c);
          upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        list.insert(list.end(), {attack, comments, upper});
      }
    }
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  Tally tally;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--attacks") {
    for (const auto& attack : attacks()) judge(attack, tally);
    first = 2;
  }
  std::vector<std::string> names(argv + first, argv + argc);
  if (names == std::vector<std::string>{"-"}) {
    names.clear();
    for (std::string name; std::getline(std::cin, name, '\0');) names.push_back(name);
  }
  for (const auto& name : names) {
    std::ifstream file(name, std::ios::binary);
    judgeFile(std::string(std::istreambuf_iterator<char>(file), {}), tally);
  }
  std::printf(
      "pieces %zu, bytes %zu, SQL injections %zu, over the budget %zu, differences %zu\n"
      "most keyword cuts in one piece: %u of %u, in \"%s\"\n"
      "most word lookups in one piece: %u of %u, in \"%s\"\n",
      tally.pieces, tally.bytes, tally.hits, tally.overBudget, tally.differences, tally.most.splits,
      SqlCheck::kBudget.splits, tally.mostSplitsIn.c_str(), tally.most.lookups,
      SqlCheck::kBudget.lookups, tally.mostLookupsIn.c_str());
  return tally.differences == 0 ? 0 : 1;
}
