// Usage: osyux_sqli_corpus [--attacks] [--chains] [--short-chains] [--beside-long-words] [--pieces]
//                          [--blocks] [FILE...]
//
// A FILE "-" stands for the files whose names come on standard input, each ended by a NUL.
// Judges every piece of the files, of the attacks that it makes itself, or of chains of tokens
// that it makes itself (long ones, short ones, ones beside a long word, and ones in pieces), with
// libinjection as it comes and with the bound that the detector puts on it, and counts where the
// two disagree. An input is each file in blocks of 64 KiB and, without --blocks, each of its lines;
// --blocks also passes over files that hold a NUL byte, which are no text. Each input is decoded
// as the detector decodes it and cut at NUL bytes into pieces, which share the input's bound.
// Prints the counts and how near one input came to the bound.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "policy/detector/Libinjection.h"
#include "policy/detector/MacroMatcher.h"
#include "policy/detector/SqlCheck.h"

namespace {

using quorvel::policy::MacroMatcher;
using quorvel::policy::SqlCheck;

constexpr size_t kBlock = size_t{64} << 10;

struct Tally {
  size_t files = 0, pieces = 0, bytes = 0, hits = 0, overBudget = 0, differences = 0;
  /// The input that the bound can stop that spent the largest share of its allowance.
  size_t reread = 0, allowance = 1;
  std::string nearestIn;

  void add(const Tally& other) {
    files += other.files;
    pieces += other.pieces;
    bytes += other.bytes;
    hits += other.hits;
    overBudget += other.overBudget;
    differences += other.differences;
    if (other.nearer(reread, allowance)) {
      reread = other.reread;
      allowance = other.allowance;
      nearestIn = other.nearestIn;
    }
  }

  /// Whether this tally's nearest piece came nearer to its bound than `reread` of `allowance`.
  bool nearer(size_t otherReread, size_t otherAllowance) const {
    return static_cast<unsigned __int128>(reread) * otherAllowance >
           static_cast<unsigned __int128>(otherReread) * allowance;
  }
};

/// At most 120 bytes of the piece, on one line.
std::string excerpt(std::string_view piece) {
  std::string line(piece.substr(0, 120));
  for (char& c : line) c = std::iscntrl(static_cast<unsigned char>(c)) ? ' ' : c;
  return line;
}

/// Judges the pieces of one input in turn, all of them spending the input's one allowance, as the
/// detector does.
void judge(const std::string& text, Tally& tally) {
  const std::string decoded = MacroMatcher::decodeInput(text);
  auto allowance = SqlCheck::Allowance::forInput(decoded.size());
  const size_t granted = allowance.left();
  size_t reread = 0;
  for (size_t start = 0; start < decoded.size(); start += std::strlen(&decoded[start]) + 1) {
    const std::string_view piece = &decoded[start];
    if (piece.empty()) continue;
    char fingerprint[10] = {};
    const bool hit = libinjection_sqli(piece.data(), piece.size(), fingerprint) != 0;
    const auto bounded = SqlCheck::run(piece, allowance);
    reread += bounded.reread;
    ++tally.pieces;
    tally.bytes += piece.size();
    tally.hits += hit;
    tally.overBudget += bounded.fingerprint == SqlCheck::kOverBudget;
    if (bounded.hit != hit || bounded.fingerprint != fingerprint) {
      ++tally.differences;
      std::printf("differs (%s, %s): %s\n", fingerprint, bounded.fingerprint.c_str(),
                  excerpt(piece).c_str());
    }
  }
  if (reread == 0 || decoded.size() < SqlCheck::kUnbounded) return;
  Tally mine;
  mine.reread = reread;
  mine.allowance = granted;
  if (mine.nearer(tally.reread, tally.allowance)) {
    tally.reread = mine.reread;
    tally.allowance = mine.allowance;
    tally.nearestIn = excerpt(decoded);
  }
}

void judgeFile(const std::string& text, bool blocksOnly, Tally& tally) {
  if (blocksOnly && text.find('\0') != std::string::npos) return;
  ++tally.files;
  for (size_t at = 0; at < text.size(); at += kBlock) judge(text.substr(at, kBlock), tally);
  if (blocksOnly) return;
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

/// `format` given 100000 + the number of the unit and that number modulo 10000, for as many
/// units as fit into `size`.
std::string numbered(const char* format, size_t size) {
  std::string text;
  for (unsigned i = 0;; ++i) {
    char unit[160];
    const int length = std::snprintf(unit, sizeof unit, format, 100'000 + i, i % 10'000);
    if (text.size() + static_cast<size_t>(length) > size) return text;
    text.append(unit, static_cast<size_t>(length));
  }
}

/// Makes one text when it is judged, so that not all of them need be held at once.
using Maker = std::function<std::string()>;

// Chains of tokens that libinjection folds, each unit numbered as numbered() does.
const char* const kFormats[] = {
    // Form bodies.
    "id=%u&", "a%1$u=b%2$u&", "q=%1$u+%2$u&page=1&", "ids[]=%u&", "x.in=%1$u&x.is=%2$u&",
    // Tables.
    "| w%u | x | y |\n", "| %2$4u | n%1$u | 2024-03-10 09:41:07 |\n+------+--------+\n",
    "|%1$u|%2$u|\n|---|---|\n", "%1$u,%2$u,\"a\",'b'\n", "%1$u\t%2$u\tNULL\n",
    // Heading lines and lists.
    "=== Part %u ===\n", "# Part %u\n", "Part %u\n-------\n\n", "* item %u\n", "- item %u\n",
    "%2$u. item\n", "  - [ ] item %u\n",
    // Lists joined by operators.
    "a%u || ", "a%u && ", "a%u + ", "a%u - ", "a%u * ", "a%u / ", "a%u = ", "a%u != ", "a%u < ",
    "a%u, ", "a%u | ", "a%u ^ ", "a%u %% ", "a%u :: ", "in.x%2$u = ", "user.id%2$u + ",
    "count.x - ", "self.in + self.or + ", "(a%u) ", "[a%u] ", "{a%u} ", "a%u; ", "@a%u ", "$a%u ",
    "a%u-- ", "'a%u' + ", "\"a%u\" + ", "`a%u`.", "0x%u + ", "%u.5e1 * ",
    "<U%04X> \"<U3131><U314F><U3131>\"\t%% HANGUL SYLLABLE GA\n",
    // Keywords glued to short words, and to words too long for the tokenizer to copy whole.
    "in.x=", "x.in=1&in.y%2$u=2&", "in.gov.nic.india.portal.services.api%u ",
    "host%u=in.example.co.uk.subdomain.service.internal&", "select.from.where.table.column%u "};

// What is glued to keywords, after the ways in which a query may have been left open.
const char* const kHeads[] = {"", "1", "n'", "x'", "1\"", "a "};
const char* const kGlued[] = {"in.x=", "or.", ".is",           "`and",    "or``",
                              "or.1",  "in.", "union.select.", "x.in=1&", "is.a "};

/// Long harmless chains of every kind of token that libinjection folds, which it reads to their
/// end: form bodies, tables, heading lines, lists joined by operators and runs of punctuation, at
/// 64 KiB, 256 KiB and 1 MiB.
std::vector<Maker> chains() {
  std::vector<Maker> list;
  for (const size_t size : {kBlock, 4 * kBlock, 16 * kBlock}) {
    for (const char* format : kFormats) list.emplace_back([=] { return numbered(format, size); });
    // Runs of each punctuation mark, of pairs of them, and of lines of them.
    for (int c = 0x21; c < 0x7f; ++c) {
      if (!std::ispunct(c)) continue;
      const char mark = static_cast<char>(c);
      list.emplace_back([=] { return std::string(size, mark); });
      for (const char* pair : {"()", "[]", "{}", "<>", "/*", "*/", "--", "''", "\"\"", "``"}) {
        list.emplace_back([=] {
          std::string text;
          while (text.size() + 3 <= size) text += std::string(pair) + mark;
          return text;
        });
      }
      list.emplace_back([=] {
        std::string lines;
        while (lines.size() + 80 <= size) lines += std::string(79, mark) + '\n';
        return lines;
      });
    }
  }
  return list;
}

/// Every chain of the kinds above, and of keywords glued to what follows, at every length below
/// the one from which the bound may stop a text, and a little beyond.
std::vector<Maker> shortChains() {
  std::vector<Maker> list;
  for (size_t size = 4; size < SqlCheck::kUnbounded + 64; size += 3) {
    for (const char* format : kFormats) list.emplace_back([=] { return numbered(format, size); });
  }
  for (const char* head : kHeads) {
    for (const char* unit : kGlued) {
      for (size_t count = 1; std::strlen(head) + count * std::strlen(unit) < SqlCheck::kUnbounded;
           ++count) {
        list.emplace_back([=] {
          std::string text = head;
          for (size_t i = 0; i < count; ++i) text += unit;
          return text;
        });
      }
    }
  }
  return list;
}

/// `length` letters and digits, the same each time.
std::string token(size_t length) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::string text;
  uint32_t state = 12345;
  while (text.size() < length) {
    state = state * 1'103'515'245 + 12'345;
    text += kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)];
  }
  return text;
}

/// The chains of short words above, with one long word in front of them, in their middle or
/// behind them: a digest, a token, signed tokens with dots in them, a long identifier that a
/// keyword begins, and words that begin with the same bytes as the short words that are cut. From
/// 1 KiB, where the bound may stop a text, to 1 MiB.
std::vector<Maker> chainsBesideLongWords() {
  const std::string words[] = {std::string(200, 'a'),
                               token(64),
                               token(4096),
                               token(1200) + '.' + token(900) + '.' + token(400),
                               token(1400) + '.' + token(1300) + '.' + token(1300),
                               "in." + token(300),
                               "in.gov.nic." + token(2000),
                               " xin." + std::string(40'028, 'a') + ' ',
                               " xin.4700_customer_reference_field" + token(4000) + ' '};
  std::vector<Maker> list;
  for (const std::string& word : words) {
    for (const size_t size : {size_t{1} << 10, 4 * size_t{1} << 10, kBlock, 16 * kBlock}) {
      for (const char* format : kFormats) {
        for (const int place : {0, 1, 2}) {
          list.emplace_back([=] {
            std::string text = numbered(format, size > word.size() ? size - word.size() : 0);
            const size_t at = place == 0 ? 0 : place == 1 ? text.size() / 2 : text.size();
            return text.insert(at, word);
          });
        }
      }
    }
  }
  return list;
}

/// Inputs of several pieces between encoded NUL bytes, which share one bound: pieces of every
/// chain above of sizes around 1 KiB, up to 64 KiB in all, and pieces of keywords glued to what
/// follows for as long as the whole input stays shorter than 1 KiB, where the bound may stop it.
std::vector<Maker> pieces() {
  std::vector<Maker> list;
  for (const char* separator : {"%00", "&#0;", "&#x0;"}) {
    for (const size_t size : {size_t{100}, size_t{1000}, size_t{1022}, size_t{1023}, size_t{1024},
                              size_t{1025}, size_t{4096}}) {
      for (const char* format : kFormats) {
        list.emplace_back([=] {
          const std::string piece = numbered(format, size);
          std::string text;
          while (text.size() + piece.size() < kBlock) text += piece + separator;
          return text;
        });
      }
    }
    for (const char* head : kHeads) {
      for (const char* unit : kGlued) {
        for (const size_t size : {size_t{20}, size_t{100}, size_t{333}, size_t{511}}) {
          list.emplace_back([=] {
            std::string piece = head;
            while (piece.size() + std::strlen(unit) <= size) piece += unit;
            std::string text = piece;
            // Each separator decodes to one byte.
            for (size_t whole = piece.size(); whole + 1 + piece.size() < SqlCheck::kUnbounded;
                 whole += 1 + piece.size()) {
              text += separator + piece;
            }
            return text;
          });
        }
      }
    }
  }
  return list;
}

/// Runs `judgeOne(i, tally)` for each i below `count` on several threads, and sums the tallies.
template <typename Judge>
Tally judgeAll(size_t count, const Judge& judgeOne) {
  const unsigned threads = std::max(1U, std::min(8U, std::thread::hardware_concurrency() / 2));
  std::vector<Tally> tallies(threads);
  std::atomic<size_t> next = 0;
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (size_t i; (i = next++) < count;) judgeOne(i, tallies[t]);
      });
    }
  }
  Tally total;
  for (const auto& tally : tallies) total.add(tally);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool blocksOnly = false;
  std::vector<Maker> made;
  std::vector<std::string> names;
  const auto add = [&made](const std::vector<Maker>& list) {
    made.insert(made.end(), list.begin(), list.end());
  };
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--attacks") {
      for (const auto& attack : attacks()) made.emplace_back([=] { return attack; });
    } else if (word == "--chains") {
      add(chains());
    } else if (word == "--short-chains") {
      add(shortChains());
    } else if (word == "--pieces") {
      add(pieces());
    } else if (word == "--beside-long-words") {
      add(chainsBesideLongWords());
    } else if (word == "--blocks") {
      blocksOnly = true;
    } else if (word == "-") {
      for (std::string name; std::getline(std::cin, name, '\0');) names.push_back(name);
    } else {
      names.push_back(word);
    }
  }
  // What it makes is judged whole, as the detector would see it.
  Tally tally = judgeAll(made.size(), [&](size_t i, Tally& own) { judge(made[i](), own); });
  tally.add(judgeAll(names.size(), [&](size_t i, Tally& own) {
    std::ifstream file(names[i], std::ios::binary);
    judgeFile(std::string(std::istreambuf_iterator<char>(file), {}), blocksOnly, own);
  }));
  std::printf(
      "files %zu, pieces %zu, bytes %zu, SQL injections %zu, over the bound %zu, differences %zu\n",
      tally.files, tally.pieces, tally.bytes, tally.hits, tally.overBudget, tally.differences);
  if (tally.reread == 0) {
    std::printf("nearest to the bound: no input that it may stop was charged for a cut\n");
  } else {
    std::printf("nearest to the bound: %zu bytes reread of %zu allowed (%.2f%%), in \"%s\"\n",
                tally.reread, tally.allowance,
                100.0 * static_cast<double>(tally.reread) / static_cast<double>(tally.allowance),
                tally.nearestIn.c_str());
  }
  return tally.differences == 0 ? 0 : 1;
}
