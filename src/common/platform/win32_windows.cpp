// Helpers of the Windows platform files only (see win32.hpp).
#include "common/platform/win32.hpp"

#include <cstdint>

#include "common/platform/text.hpp"

namespace qel::platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& text, char32_t c) {
  const auto byte = [&](char32_t value) { text.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::wstring& wide, char32_t c) {
  if (c < 0x10000) {
    wide.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    wide.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    wide.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, or ends the
// conversion with nothing when `lossy` is false.
std::optional<std::string> convert(std::wstring_view wide, bool lossy) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<std::uint16_t>(wide[i]);
    if (is_high_surrogate(c) && i + 1 < wide.size() && is_low_surrogate(static_cast<std::uint16_t>(wide[i + 1]))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(wide[++i]) - 0xDC00);
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      if (!lossy) return std::nullopt;
      c = kReplacement;
    }
    append_utf8(text, c);
  }
  return text;
}

}  // namespace

std::wstring widen(std::string_view text) {
  const std::string valid = decode_lossy(text);
  std::wstring wide;
  wide.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<std::uint8_t>(valid[at])); };
    const char32_t lead = byte(i);
    // The sequence is well formed: its lead byte gives its length.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    append_utf16(wide, c);
    i += length;
  }
  return wide;
}

std::optional<std::string> narrow(std::wstring_view wide) { return convert(wide, false); }

std::string narrow_lossy(std::wstring_view wide) { return *convert(wide, true); }

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::optional<std::wstring> env_value(const std::wstring& name) {
  std::wstring value(128, L'\0');
  for (;;) {
    // An empty value also reads as 0 characters, without an error.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // Too small: `length` is the size needed, terminating null included.
    // Another thread may change the variable before the next read; retry.
    value.resize(length);
  }
}

std::error_code Handle::close() noexcept {
  if (handle_ == nullptr) return {};
  const bool closed = ::CloseHandle(std::exchange(handle_, nullptr)) != 0;
  return closed ? std::error_code() : last_error();
}

}  // namespace qel::platform::win32
