#pragma once

#include <memory>
#include <string>

#include "acquisition/PolicyVerifier.h"
#include "policy/document/Document.h"

namespace quorvel::policy {

/// Turns the payload of one envelope into a document, provided that it was made for this function.
class PolicyParser {
 public:
  /// `linked` is the function document when an account policy is parsed, and otherwise null.
  /// `verifier` must outlive the parser.
  static std::unique_ptr<PolicyParser> create(const PolicyVerifier& verifier, Document::Base linked,
                                              const std::string& functionId);

  /// Null unless the text is a JSON object.
  std::unique_ptr<Document> parse(const std::string& text) const;
  /// The document of `policy`; or, when that is unusable, of `fallback`, marked with `version`.
  std::unique_ptr<Document> parse(const std::string& policy, const std::string& fallback,
                                  const std::string& version) const;
  /// A document without a token is for every function.
  bool verify(const Document& document) const;

 private:
  /// The same, with `why` saying what was wrong with a text that gave no document.
  std::unique_ptr<Document> parse(const std::string& text, std::string& why) const;

  PolicyParser(const PolicyVerifier& verifier, Document::Base linked, std::string functionId)
      : m_verifier(verifier), m_linked(std::move(linked)), m_functionId(std::move(functionId)) {}

  const PolicyVerifier& m_verifier;
  Document::Base m_linked;
  std::string m_functionId;
};

}  // namespace quorvel::policy
