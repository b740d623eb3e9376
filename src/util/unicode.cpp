#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>

namespace varnel {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One root-locale case map for the process; the engine runs on one thread
// (the caller's, holding the interpreter lock), so it is never shared.
UCaseMap* root_case_map() {
  static std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

using CaseMapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                    UErrorCode*);

std::string map_case(std::string_view text, CaseMapFunction function) {
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                              text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

inline bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

char32_t utf8_next(std::string_view text, std::size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(utf8_next(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(utf8_next(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_upper_full(std::string_view text) {
  if (is_ascii(text)) return ascii_upper(text);
  return map_case(text, ucasemap_utf8ToUpper);
}

std::string to_lower_full(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return map_case(text, ucasemap_utf8ToLower);
}

std::size_t map_case_into(CaseMapping mapping, std::string_view text, char* out,
                          std::size_t capacity) {
  CaseMapFunction function =
      mapping == CaseMapping::Upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = function(root_case_map(), capacity == 0 ? nullptr : out,
                            static_cast<int32_t>(capacity), text.data(),
                            static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
    return static_cast<std::size_t>(length);
  }
  // Any other failure leaves the text as it was, as to_upper_full does.
  if (text.size() <= capacity && !text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

std::string normalize_key(std::string_view name) {
  return to_upper_full(trim_unicode_white_space(name));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t utf8_char_count(std::string_view text) {
  if (is_ascii(text)) return text.size();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      utf8_next(text, pos);
    }
  }
  return count;
}

namespace {

std::size_t utf8_length_from_lead(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::optional<std::size_t> codepoint_to_byte(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  std::size_t count = 0;
  while (count < n) {
    if (offset >= text.size()) return std::nullopt;
    offset += utf8_length_from_lead(static_cast<unsigned char>(text[offset]));
    ++count;
  }
  // A truncated final sequence must not yield an offset past the text.
  if (offset > text.size()) return std::nullopt;
  return offset;
}

std::string display_slice(std::string_view statement_text, std::uint64_t statement_start,
                          std::uint64_t expression_start, std::uint64_t expression_end) {
  std::uint64_t s = expression_start > statement_start ? expression_start - statement_start : 0;
  std::uint64_t e = expression_end > statement_start ? expression_end - statement_start : 0;
  std::optional<std::size_t> begin = codepoint_to_byte(statement_text, s);
  std::optional<std::size_t> end = codepoint_to_byte(statement_text, e);
  if (!begin || !end || *begin > *end || *end > statement_text.size()) {
    return std::string(statement_text);
  }
  return std::string(statement_text.substr(*begin, *end - *begin));
}

}  // namespace varnel
