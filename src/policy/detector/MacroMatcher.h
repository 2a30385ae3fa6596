#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "policy/detector/SqlCheck.h"
#include "utils/RegEx.h"

namespace quorvel::policy {

/// Looks for an attack payload in a text. An object serves one check; the expressions are compiled
/// once, under the detector lock, and then shared by all threads for the life of the process.
class MacroMatcher {
 public:
  static constexpr std::string_view m_localFileInclusion = "lfi";
  static constexpr std::string_view m_xmlExternalEntity = "xxe";
  static constexpr std::string_view m_csvInjection = "csvi";
  static constexpr std::string_view m_noSqlInjection = "nosqli";
  static constexpr std::string_view m_crossSiteScripting = "xss";
  static constexpr std::string_view m_sqlInjection = "sqli";
  static constexpr std::string_view m_commandInjection = "cmdi";
  static constexpr std::string_view m_codeInjection = "codei";
  static constexpr std::string_view m_secEventPrefix = "sec_event_";

  /// What a caller makes of one hit.
  enum class Excuse {
    /// The hit counts.
    NONE,
    /// The hit is excused, and the search goes on through the remaining detectors and pieces.
    HIT,
    /// The whole input is excused, and the search ends.
    INPUT,
  };

  /// Judges the hits of one search, on the searching thread.
  class Excuser {
   public:
    /// `matched` is what the hit's expression matched, empty for the detectors that name no
    /// place; `fingerprint` is the SQL step's on the same piece, if it ran before the hit.
    virtual Excuse excuse(const std::string& event, const std::string& matched,
                          const std::string& fingerprint) const = 0;

   protected:
    ~Excuser() = default;
  };

  static std::unique_ptr<MacroMatcher> create();

  /// The event of the first detector that hits the decoded input, or an empty text. An expression
  /// that hits leaves what it matched in `matched`; the SQL step leaves its `fingerprint`.
  std::string match(const std::string& input, std::string& matched, std::string& fingerprint) const;
  /// The same, for the first hit that `excuser` does not excuse: `matched` and `fingerprint` are
  /// that hit's.
  std::string match(const std::string& input, std::string& matched, std::string& fingerprint,
                    const Excuser& excuser) const;

  void setMacroType(const std::string& event);
  unsigned macroType() const { return m_macroType; }

  /// The event that belongs to a detector's name.
  static std::string toMatchedType(std::string_view name) { return getSecEvent(name); }

  // All three keep NUL bytes, and go on behind them.
  static std::string decodeInput(const std::string& input);
  static std::string urlDecode(const std::string& text);
  static std::string htmlDecode(const std::string& text);

 private:
  MacroMatcher() = default;

  static std::string getSecEvent(std::string_view name);
  /// Runs the detectors in their order on a text without NUL bytes, from the one numbered `from`
  /// on, and answers the name of the first that hits, or an empty text. `from` becomes the number
  /// of the next detector to run. The SQL step spends of the input's `allowance`.
  static std::string_view detect(std::string_view text, size_t& from, std::string& matched,
                                 std::string& fingerprint, SqlCheck::Allowance& allowance);

  // The caller holds the detector lock.
  static void createLFIRegex();
  static void createXXERegex();
  static void createCSVIRegex();
  static void createNOSQLIRegex();
  static void createCMDIRegex();
  static void createCODEIRegex();

  static bool matchLFI(std::string_view text, std::string& matched);
  static bool matchXXE(std::string_view text, std::string& matched);
  static bool matchCSVI(std::string_view text, std::string& matched);
  static bool matchNOSQLI(std::string_view text, std::string& matched);
  static bool matchXSS(std::string_view text);
  static bool matchSQLI(std::string_view text, std::string& fingerprint,
                        SqlCheck::Allowance& allowance);
  static bool matchCMDI(std::string_view text, std::string& matched);
  static bool matchCODEI(std::string_view text, std::string& matched);

  /// Null until compiled; never freed.
  static const utils::RegEx *m_regexLFI, *m_regexXXE, *m_regexCSVI, *m_regexNOSQLI, *m_regexCMDI,
      *m_regexCODEI;

  unsigned m_macroType = 0;
};

}  // namespace quorvel::policy
