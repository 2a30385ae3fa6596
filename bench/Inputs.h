#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The texts that the attack detector is measured on.

namespace bench {

inline constexpr size_t kInputSize = size_t{64} << 10;

/// `head`, `unit` as often as it fits, and `tail`; blanks in front make up the size.
inline std::string filled(std::string_view head, std::string_view unit, std::string_view tail,
                          size_t size = kInputSize) {
  std::string text(head);
  while (text.size() + unit.size() + tail.size() <= size) text += unit;
  text += tail;
  return text.insert(0, size - text.size(), ' ');
}

/// Numbered lines as many as fit, `format` given 100000 + the number and the number modulo 10000;
/// blanks at the end make up the size.
inline std::string numbered(const char* format, size_t size = kInputSize) {
  std::string text;
  for (unsigned i = 0;; ++i) {
    char line[128];
    const int length = std::snprintf(line, sizeof line, format, 100'000 + i, i % 10'000);
    if (text.size() + static_cast<size_t>(length) > size) break;
    text.append(line, static_cast<size_t>(length));
  }
  return text.append(size - text.size(), ' ');
}

inline std::string times(size_t count, std::string_view unit) {
  std::string text;
  while (count-- > 0) text += unit;
  return text;
}

/// `length` letters and digits, as in a digest or a token; the same each time.
inline std::string token(size_t length) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  unsigned state = 12'345;
  while (text.size() < length) {
    state = state * 1'103'515'245U + 12'345U;
    text += kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)];
  }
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
  };
}

/// Texts that libinjection reads to their end, by name, at any size: tokens that go on folding in
/// each of its ways of reading, harmless chains among them, and keywords glued to what follows.
inline std::vector<std::pair<std::string, std::string>> sqlInputs(size_t size) {
  const auto fill = [size](std::string_view head, std::string_view unit, std::string_view tail) {
    return filled(head, unit, tail, size);
  };
  return {
      {"form_body", numbered("id=%u&", size)},
      {"equals_lines", fill("", std::string(79, '=') + '\n', "")},
      {"markdown_table", numbered("| w%u | x | y |\n", size)},
      {"mysql_grid", numbered("| %2$4u | n%1$u |\n+------+---------+\n", size)},
      {"translit_lines",
       numbered("<U%04X> \"<U3131><U314F><U3131>\"\t%% HANGUL SYLLABLE GA\n", size)},
      {"heading_lines", numbered("=== Part %u ===\n", size)},
      {"or_list", numbered("a%u || ", size)},
      {"dotted_list", fill("", "in.x=", "")},
      // Each keyword cut beside one long word, and in words too long for the tokenizer to copy.
      {"dotted_list_beside_token", fill("", "in.x=", token(4'096))},
      {"dotted_hosts", fill("", "host=in.example.co.uk.subdomain.service.internal&", "")},
      {"tag_slashes", fill("<a ", "/", "")},
      {"sql_operators", fill("'\"", "=", "")},
      {"sql_operators_folding", fill("1", "a-*", "#")},
      {"sql_dashes", fill("import  =from from ", "-", "")},
      {"sql_tildes", fill("import  =from from ", "~", "")},
      {"sql_brackets", fill("import  =from from ", ")", "")},
      // A hash makes it read everything again as MySQL.
      {"sql_brackets_twice", fill("import  =from from ", ")", "#")},
      {"sql_opening_brackets", fill("import =from ", "(", "#")},
      {"sql_comments", fill("1", "in*/", "#")},
      {"sql_dash_comments", fill("", "--a=", "")},
      {"sql_quotes", fill("\"", "in-", "'")},
      {"sql_empty_strings", fill("1", "''", "")},
      {"sql_numbers", fill("1", "1e1*", "#")},
      {"sql_backslashes", fill("import  =from from ", "\\", "#")},
      // For each keyword that a dot or a backtick glues to what follows, it reads the rest of the
      // unbroken run again, until the bound stops it.
      {"sql_glued_keywords", fill("n'", "or``", "")},
      {"sql_keyword_dot", fill("1", "or.", "")},
      {"sql_dot_keyword", fill("", ".is", "")},
      {"sql_backtick_keyword", fill("", "`and", "")},
      {"sql_keyword_dot_number", fill("", "or.1", "")},
      // Pieces of glued keywords just under 1 KiB each, between each spelling of an encoded NUL.
      {"glued_pieces", fill("", "\"'(" + times(339, "is.") + "#%00", "")},
      {"glued_pieces_quoted", fill("", "'" + times(340, "or.") + "#&#0;", "")},
      {"glued_pieces_backticks", fill("", "(" + times(340, "or`") + "#&#x0;", "")},
      // Short cut words beside a long word that begins as they do, and dotted keys beside a long
      // dotted token.
      {"cuts_beside_long_word",
       fill(times(30, "in." + std::string(28, 'a') + '=') + " xin." + std::string(28, 'a'), "a",
            "")},
      {"form_beside_dotted_token", numbered("in.%u_customer_reference_field=1&", size - 4'096) +
                                       token(1'400) + '.' + token(1'300) + '.' + token(1'390)},
  };
}

}  // namespace bench
