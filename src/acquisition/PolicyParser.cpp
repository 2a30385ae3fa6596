#include "acquisition/PolicyParser.h"

#include "logger/Log.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {

std::unique_ptr<PolicyParser> PolicyParser::create(const PolicyVerifier& verifier,
                                                   Document::Base linked,
                                                   const std::string& functionId) {
  return std::unique_ptr<PolicyParser>(new PolicyParser(verifier, std::move(linked), functionId));
}

std::unique_ptr<Document> PolicyParser::parse(const std::string& text) const {
  const Json::Value root = utils::JsonHelper::parseJson(text);
  YUX_DEBUG(root.isObject() ? 4905 : 4904) << text;
  return root.isObject() ? Document::create(root, m_linked, m_functionId) : nullptr;
}

bool PolicyParser::verify(const Document& document) const {
  if (!document.token().empty()) return m_verifier.verify(document.token());
  YUX_DEBUG(4906);
  return true;
}

std::unique_ptr<Document> PolicyParser::parse(const std::string& policy,
                                              const std::string& fallback,
                                              const std::string& version) const {
  if (policy.empty()) {
    YUX_DEBUG(4900);
  } else if (auto document = parse(policy); !document) {
    YUX_DEBUG(4901) << policy;
  } else if (!verify(*document)) {
    YUX_DEBUG(4902);
  } else {
    YUX_DEBUG(4903);
    return document;
  }
  auto substitute = parse(fallback);
  if (substitute) substitute->replaceVersion(version);
  return substitute;
}

}  // namespace quorvel::policy
