/*
 * Keeps one table of ETags by URL, shared by all objects and guarded by one lock. Header lines of
 * a download come in through the callback, and the last ETag seen for the URL replaces the earlier
 * one.
 */
#include "acquisition/ETagHelper.h"

#include <algorithm>

#include "utils/CommonUtils.h"
#include "utils/Lock.h"

namespace quorvel::aws {

using utils::Lock;
using utils::LockId;

utils::Immortal<std::map<std::string, std::string>> ETagHelper::m_etags;

std::string ETagHelper::etag(const std::string& url) {
  const Lock lock(LockId::ETAGS);
  const auto entry = m_etags->find(url);
  return entry == m_etags->end() ? "" : entry->second;
}

void ETagHelper::resetEtag(const std::string& url) {
  const Lock lock(LockId::ETAGS);
  m_etags->erase(url);
}

// Reports every byte as taken, for any header, since libcurl aborts a transfer when the count
// differs.
size_t ETagHelper::headerCallback(const char* data, size_t size, size_t count) const {
  setETag({data, size * count});
  return size * count;
}

// A header's name has no case, and HTTP/2 sends it in lower case; blanks may stand after the colon.
void ETagHelper::setETag(const std::string& line) const {
  constexpr std::string_view kName = "etag:";
  if (line.size() < kName.size() ||
      utils::CommonUtils::toLower(line.substr(0, kName.size())) != kName) {
    return;
  }
  // Without the min, a line with nothing but blanks after the colon would make substr throw.
  std::string value =
      line.substr(std::min(line.find_first_not_of(" \t", kName.size()), line.size()));
  value.erase(0, value.find_first_not_of('"'));
  // From ETag: "abc" with its line end, abc is left. If nothing is left, npos + 1 is 0 and the
  // value becomes empty.
  value.erase(value.find_last_not_of("\r\n\"") + 1);
  const Lock lock(LockId::ETAGS);
  (*m_etags)[m_url] = std::move(value);
}

}  // namespace quorvel::aws
