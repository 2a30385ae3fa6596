#include "report/RecordFitting.h"

#include <algorithm>

#include "utils/JsonHelper.h"

namespace quorvel::logger {
namespace {

constexpr size_t kRoom = kMaxRecordSize - kRecordTypeSize;
constexpr std::string_view kEllipsis = "...";
// Rather than go below these, we drop list elements: a file name must stay whole, and an argument
// recognisable.
constexpr size_t kShortestText = 256;
constexpr size_t kShortestElement = 32;

void cutText(Json::Value& value, size_t limit) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.getString(&begin, &end) || end <= begin + limit + kEllipsis.size()) return;
  // Not inside a UTF-8 sequence.
  for (int i = 0; i < 3 && (begin[limit] & 0xC0) == 0x80; ++i) --limit;
  value = std::string(begin, limit).append(kEllipsis);
}

void cutList(Json::Value& list, size_t maxElements, size_t limit) {
  if (list.size() > maxElements) {
    Json::Value head(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < maxElements; ++i) head.append(std::move(list[i]));
    head.append(std::string(kEllipsis));
    list = std::move(head);
  }
  for (auto& element : list) cutText(element, limit);
}

Json::Value shortened(Json::Value record, const ItemSchema& schema, size_t maxElements,
                      size_t limit) {
  for (const auto& field : schema.fields) {
    Json::Value& value = record[schema.category][0][field.name];
    if (value.isArray()) {
      cutList(value, maxElements, limit);
    } else {
      cutText(value, std::max(limit, kShortestText));
    }
  }
  return record;
}

/// The text of `variant(n)` for the greatest n from `low` to `high` that fits, or an empty text.
template <typename Variant>
std::string longestFitting(size_t low, size_t high, Variant variant) {
  std::string best;
  for (size_t end = high + 1; low < end;) {
    const size_t middle = (low + end) / 2;
    std::string text = utils::JsonHelper::toCompactString(variant(middle));
    if (text.size() <= kRoom) {
      best = std::move(text);
      low = middle + 1;
    } else {
      end = middle;
    }
  }
  return best;
}

}  // namespace

std::string fitIntoRecord(const Json::Value& record, const ItemSchema& schema) {
  // More than this cannot fit, and the searches below need not go through it again and again.
  const Json::Value whole = shortened(record, schema, kRoom, kRoom);
  std::string text = utils::JsonHelper::toCompactString(whole);
  if (text.size() <= kRoom) return text;

  text = longestFitting(kShortestElement, kRoom,
                        [&](size_t limit) { return shortened(whole, schema, kRoom, limit); });
  if (!text.empty()) return text;

  text = longestFitting(0, kRoom, [&](size_t maxElements) {
    return shortened(whole, schema, maxElements, kShortestElement);
  });
  if (!text.empty()) return text;

  // The identity, the rule id or the call stack is what is too long.
  return longestFitting(kShortestElement, kRoom, [&](size_t limit) {
    Json::Value bare = shortened(whole, schema, 0, limit);
    for (auto& value : bare) cutText(value, limit);
    for (auto& value : bare[schema.category][0]) cutText(value, limit);
    return bare;
  });
}

}  // namespace quorvel::logger
