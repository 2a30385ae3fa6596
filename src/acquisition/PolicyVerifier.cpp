#include "acquisition/PolicyVerifier.h"

#include "log/Log.h"
#include "utils/CryptoHelper.h"

namespace quorvel::policy {

void PolicyVerifier::init() {
  setAccountId();
  setUuid();
  setRegion();
  setFunctionName();
  setVersion();
  // Last, as it is built from the others.
  setFunctionId();
}

bool PolicyVerifier::verify(const std::string& token) const {
  const auto hash = crypto::CryptoHelper::sha256HashString;
  const bool ours = token == hash(hash(getUuid()) + hash(getRegion()) + hash(getVersion()) +
                                  hash(getFunctionName()) + hash(getAccountId()));
  YUX_DEBUG(ours ? 2801 : 2800);
  return ours;
}

}  // namespace quorvel::policy
