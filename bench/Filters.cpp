// What it costs to look for attacks in 64 KiB of input.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Bench.h"
#include "Inputs.h"
#include "os_yux.h"
#include "policy/detector/Expressions.h"

namespace bench {
namespace {

using namespace quorvel::policy::expressions;
using benchmark::State;

Body filtering(const std::string& text) {
  return [text](State& state) {
    const auto filter = OSYUX(HandleIoFilter);
    for ([[maybe_unused]] auto round : state) require(filter("input", text.c_str(), ""), "filter");
  };
}

Body interpreting(const std::string& text, std::string_view codeExpression) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_CR);
  std::vector<pcre2_code*> patterns;
  for (const auto expression : {kLfi, kXxe, kCsvi, kNosqli, kCmdi, codeExpression}) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    patterns.push_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                     expression.size(), 0, &error, &offset, context));
  }
  return [text, patterns, data = pcre2_match_data_create(64, nullptr)](State& state) {
    for ([[maybe_unused]] auto round : state) {
      for (const auto* pattern : patterns) {
        require(pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                            data, nullptr) == PCRE2_ERROR_NOMATCH,
                "finding nothing in harmless JSON");
      }
    }
  };
}

}  // namespace

void registerFilters(const std::string& runtime) {
  protect();
  const auto code = runtime.starts_with("python") ? kPythonCode
                    : runtime.starts_with("java") ? kJavaCode
                                                  : kNodeCode;
  measure("PCRE2's interpreter", interpreting(harmlessJson(), code));
  measure("harmless JSON", filtering(harmlessJson()), "PCRE2's interpreter");
  for (const auto& [name, text] : hostileInputs()) measure(name, filtering(text), "harmless JSON");
  // Each of these is read to its end, so its cost per byte must stay what it is at 64 KiB.
  for (const auto& [name, text] : sqlInputs(kInputSize)) {
    measure(name, filtering(text), "harmless JSON");
  }
  for (const size_t times : {4, 16}) {
    const std::string size = times == 4 ? " at 256 KiB" : " at 1 MiB";
    for (const auto& [name, text] : sqlInputs(times * kInputSize)) {
      measurePerByte(name + size, filtering(text), name, static_cast<double>(times));
    }
  }
}

}  // namespace bench
