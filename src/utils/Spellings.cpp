#include "utils/Spellings.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "utils/CommonUtils.h"

namespace quorvel::utils {
namespace {

constexpr auto npos = std::string_view::npos;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view withoutFinalDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

/// One part of a dotted IPv4 literal, in the bases that inet_aton() reads: "0x" hexadecimal, a
/// leading "0" octal, otherwise decimal. Nothing for a part that is no number or too large.
std::optional<uint64_t> ipv4Part(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  } else if (part.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : part) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Beyond any part of an address, and far from wrapping.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return value;
}

std::optional<std::string> ipv4(std::string_view text) {
  text = withoutFinalDot(text);
  const auto parts = CommonUtils::fields(text, '.');
  if (text.empty() || parts.size() > 4) return std::nullopt;
  uint64_t address = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto value = ipv4Part(parts[i]);
    const bool last = i + 1 == parts.size();
    // The last part fills all the bytes that the others left: "127.1" is 127.0.0.1.
    const uint64_t limit = last ? (uint64_t{1} << (8 * (4 - i))) - 1 : 255;
    if (!value || *value > limit) return std::nullopt;
    address = last ? (address << (8 * (4 - i))) | *value : (address << 8) | *value;
  }
  in_addr binary{htonl(static_cast<uint32_t>(address))};
  char canonical[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &binary, canonical, sizeof canonical);
}

std::optional<std::string> ipv6(std::string_view text) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  if (text.find(':') == npos || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  in6_addr binary{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), &binary) != 1) return std::nullopt;
  char canonical[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&binary)) {
    return inet_ntop(AF_INET, &binary.s6_addr[12], canonical, sizeof canonical);
  }
  return inet_ntop(AF_INET6, &binary, canonical, sizeof canonical);
}

/// The name in lower case, mapped by IDNA when it is not ASCII. ASCII names are only folded: the
/// mapping does no more to them than that but for its checks on hyphens, which URL readers skip.
std::optional<std::string> folded(std::string_view name) {
  if (isAscii(name)) return CommonUtils::toLower(std::string(name));
  if (name.find('\0') != npos) return std::nullopt;
  char* mapped = nullptr;
  const int status =
      idn2_to_ascii_8z(std::string(name).c_str(), &mapped, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(mapped, idn2_free);
  if (status != IDN2_OK || !mapped) return std::nullopt;
  return CommonUtils::toLower(mapped);
}

}  // namespace

std::optional<std::string> Spellings::address(std::string_view text) {
  // Every IPv4 literal ends in a number; most names do not.
  if (auto canonical = endsInANumber(text) ? ipv4(text) : std::nullopt) return canonical;
  return ipv6(text);
}

bool Spellings::endsInANumber(std::string_view name) {
  name = withoutFinalDot(name);
  const std::string_view last = name.substr(name.rfind('.') + 1);
  if (last.empty()) return false;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isHex = [&](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (std::all_of(last.begin(), last.end(), isDigit)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         std::all_of(last.begin() + 2, last.end(), isHex);
}

std::optional<std::string> Spellings::mappedHost(std::string_view name) {
  auto spelling = folded(name);
  if (!spelling) return std::nullopt;
  if (auto literal = address(*spelling)) return literal;
  if (spelling->ends_with('.')) spelling->pop_back();
  return spelling;
}

std::string Spellings::host(std::string_view name) {
  if (auto mapped = mappedHost(name)) return std::move(*mapped);
  std::string lower = CommonUtils::toLower(std::string(name));
  if (lower.ends_with('.')) lower.pop_back();
  return lower;
}

}  // namespace quorvel::utils
