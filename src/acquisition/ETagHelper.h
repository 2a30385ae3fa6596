#pragma once

#include <map>
#include <string>

#include "utils/Immortal.h"

namespace quorvel::aws {

/// Remembers the last ETag of each URL for the life of the process, so that an unchanged policy
/// costs an answer without a body. An object listens to the headers of one download.
class ETagHelper {
 public:
  explicit ETagHelper(std::string url) : m_url(std::move(url)) {}

  /// Without its quotes; empty when there is none.
  static std::string etag(const std::string& url);
  static void resetEtag(const std::string& url);

  size_t headerCallback(const char* data, size_t size, size_t count) const;
  void setETag(const std::string& line) const;

 private:
  static utils::Immortal<std::map<std::string, std::string>> m_etags;

  std::string m_url;
};

}  // namespace quorvel::aws
