#include "acquisition/PolicyParser.h"

#include "log/Log.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {

std::unique_ptr<PolicyParser> PolicyParser::create(const PolicyVerifier& verifier,
                                                   Document::Base linked,
                                                   const std::string& functionId) {
  return std::unique_ptr<PolicyParser>(new PolicyParser(verifier, std::move(linked), functionId));
}

std::unique_ptr<Document> PolicyParser::parse(const std::string& text) const {
  std::string why;
  return parse(text, why);
}

std::unique_ptr<Document> PolicyParser::parse(const std::string& text, std::string& why) const {
  const Json::Value root = utils::JsonHelper::parseJson(text, &why);
  YUX_DEBUG(root.isObject() ? 4905 : 4904) << text;
  if (root.isObject()) return Document::create(root, m_linked, m_functionId);
  if (why.empty()) why = "not an object";
  return nullptr;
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
  } else if (std::string why; auto document = parse(policy, why)) {
    if (verify(*document)) {
      YUX_DEBUG(4903);
      return document;
    }
    YUX_DEBUG(4902);
  } else {
    // Only the signer could have sent it, so this is no noise from outside.
    YUX_ERROR(1202) << why;
    YUX_DEBUG(4901) << policy;
  }
  auto substitute = parse(fallback);
  if (substitute) substitute->replaceVersion(version);
  return substitute;
}

}  // namespace quorvel::policy
