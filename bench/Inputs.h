#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The texts that the attack detector is measured on.

namespace bench {

inline constexpr size_t kInputSize = size_t{64} << 10;

/// `head`, `unit` as often as it fits, and `tail`; blanks in front make up the size.
inline std::string filled(std::string_view head, std::string_view unit, std::string_view tail) {
  std::string text(head);
  while (text.size() + unit.size() + tail.size() <= kInputSize) text += unit;
  text += tail;
  return text.insert(0, kInputSize - text.size(), ' ');
}

inline std::string times(size_t count, std::string_view unit) {
  std::string text;
  while (count-- > 0) text += unit;
  return text;
}

/// A list of orders, with the names, addresses, links and prose of an ordinary request body.
inline std::string harmlessJson() {
  const char* const names[] = {"Ada Moreno", "Jun Watanabe", "Priya Nair", "Tom O'Neill",
                               "Eva Lind"};
  const char* const cities[] = {"Lisbon", "Osaka", "Pune", "Cork", "Uppsala", "Quito", "Perth"};
  const char* const notes[] = {
      "Please leave the parcel with the neighbour if nobody is at home.",
      "A gift from the whole team (no invoice in the box), to arrive before Friday.",
      "Replaces the previous order; the customer asked for a new colour & size.",
  };
  std::string text = R"({"orders":[)";
  for (unsigned i = 0;; ++i) {
    const std::string id = std::to_string(100'000 + i * 7919 % 900'000);
    const std::string order =
        R"({"id":"ord-)" + id + R"(","createdAt":"2024-03-)" + std::to_string(10 + i % 19) +
        R"(T09:41:07.512Z","customer":{"name":")" + names[i % 5] + R"(","email":"user)" + id +
        R"(@example.com","city":")" + cities[i % 7] + R"("},"items":[{"sku":"KT-)" +
        std::to_string(i * 31) + R"(","category":"kitchen","quantity":)" +
        std::to_string(1 + i % 4) + R"(,"price":)" + std::to_string(5 + i % 90) +
        R"(.95}],"paid":true,"link":"https://shop.example.com/orders/)" + id +
        R"(?view=details","note":")" + notes[i % 3] + R"("},)";
    if (text.size() + order.size() >= kInputSize) break;
    text += order;
  }
  text.back() = ']';
  text.resize(kInputSize - 1, ' ');
  return text + '}';
}

/// Texts that are made to be slow, by name.
inline std::vector<std::pair<std::string, std::string>> hostileInputs() {
  const std::string attack = " ../../etc/passwd";
  return {
      // Beginnings of a match, over and over.
      {"dot_slash", filled("", "./", "")},
      {"slashes", filled(".", "/\\", "")},
      {"function", filled("", "function(", "")},
      {"doctype", filled("", "<!DOCTYPE<!ENTITY", "")},
      {"cat", filled("", "cat a ", "")},
      {"cat_cat", filled("", "cat ", "")},
      {"cat_options", filled("", times(5, "cat ") + "--" + times(50, "a") + " ", "")},
      {"base64", filled("", "base64 ", "")},
      {"formula", filled("=", "DDE(", "")},
      {"formula_command", filled("", "=cmd|'/c a", "")},
      {"formula_marks", filled("-cmd|'/c a", "-!", "")},
      // The same with what completes them, or with an attack beside them.
      {"dot_slash_closed", filled("", "./", "a")},
      {"slashes_then_attack", filled(".", "/\\", attack)},
      {"function_closed", filled("", "function(", " x{")},
      {"doctype_half_closed", filled("", "<!DOCTYPE<!ENTITY", ">")},
      {"cat_closed", filled("", "cat a ", "/tmp/a.js")},
      {"formula_then_attack", filled("=", "DDE(", " =DDE(a.b")},
      // A match that backtracking comes to last.
      {"attack_then_slashes", filled("././.", "/\\", "")},
      {"attack_then_entities", filled("<!DOCTYPE<!ENTITY>", "<!ENTITY", ">")},
      {"attack_then_separators", filled("././a", "\\", "")},
      // Work for the decoders, and as many pieces as there can be.
      {"ampersands", filled("", "&", "")},
      {"nuls", filled("", "%00", "")},
      {"pieces", filled("", "a%00", "")},
      {"quoted_pieces", filled("", "'\"%00", "")},
      // Work for libinjection: tokens that go on folding, in each of its ways of reading.
      {"tag_slashes", filled("<a ", "/", "")},
      {"sql_operators", filled("'\"", "=", "")},
      {"sql_operators_folding", filled("1", "a-*", "#")},
      {"sql_brackets", filled("import  =from from ", ")", "")},
      // A hash makes it read everything again as MySQL.
      {"sql_brackets_twice", filled("import  =from from ", ")", "#")},
      {"sql_opening_brackets", filled("import =from ", "(", "#")},
      {"sql_comments", filled("1", "in*/", "#")},
      {"sql_dash_comments", filled("", "--a=", "")},
      {"sql_quotes", filled("\"", "in-", "'")},
      {"sql_empty_strings", filled("1", "''", "")},
      {"sql_numbers", filled("1", "1e1*", "#")},
      {"sql_backslashes", filled("import  =from from ", "\\", "#")},
      // For each keyword that a dot or a backtick glues to what follows, it reads the rest of the
      // unbroken run again.
      {"sql_glued_keywords", filled("n'", "or``", "")},
      {"sql_keyword_dot", filled("1", "or.", "")},
      {"sql_dot_keyword", filled("", ".is", "")},
      {"sql_backtick_keyword", filled("", "`and", "")},
      {"sql_keyword_dot_number", filled("", "or.1", "")},
  };
}

}  // namespace bench
