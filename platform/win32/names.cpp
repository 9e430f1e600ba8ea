// Names and paths on Windows: ANSI and UTF-16 texts, and the long form.
//
// The core speaks the system's ANSI code page. Texts coming from the system
// (the command line, the current directory, the names in a listing) are
// taken in UTF-16 and converted here without "best fit": the ANSI calls map
// a character with no ANSI form to a look-alike, so a name holding a
// full-width backslash and periods would reach the core as "\..\" and lead
// the walk to another path. Here such a character becomes "?", which every
// service refuses without a call.
//
// Paths the system cannot take in their plain form (longer than the classic
// limit) are handed to the wide calls as the "\\?\" form of their full path,
// built by the system's own normalisation, so they name what the plain path
// would have named.
#include <cwchar>

#include "platform/win32/internal.h"

namespace win32 {

// ------------------------------------------------------------ conversions

// Every ANSI code page Windows offers keeps the 128 ASCII characters as they
// are, so a text made of them alone is converted here without a call: a
// walk converts one name per entry and one pattern per directory, and most
// of them are plain ASCII.
bool IsAscii(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool IsAscii(const wchar_t* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] >= 0x80) return false;
  }
  return true;
}

// The code page cannot change while the process runs; it is asked once.
bool AnsiIsUtf8() {
  static const bool utf8 = [] {
    Count(kCallConvert);
    return GetACP() == CP_UTF8;
  }();
  return utf8;
}

namespace {

// Converts one piece of UTF-16; false when some character of it has no exact
// ANSI form.
bool ToAnsiExact(const wchar_t* text, int size, std::string* ansi) {
  const bool utf8 = AnsiIsUtf8();
  // UTF-8 has a form for every character but lone surrogates, which the
  // strict flag turns into a failure; other code pages report a character
  // they cannot take back exactly.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossyOut = utf8 ? nullptr : &lossy;
  const char* stand = utf8 ? nullptr : "?";
  // A name of a listing fits this buffer at any code page's widest, three
  // bytes per UTF-16 unit, so it takes one call rather than a sizing call
  // and a converting one.
  char buffer[3 * MAX_PATH];
  if (static_cast<size_t>(size) <= sizeof buffer / 3) {
    Count(kCallConvert);
    const int done = WideCharToMultiByte(CP_ACP, flags, text, size, buffer,
                                         static_cast<int>(sizeof buffer), stand, lossyOut);
    if (done <= 0 || lossy) return false;
    ansi->assign(buffer, static_cast<size_t>(done));
    return true;
  }
  Count(kCallConvert);
  const int needed = WideCharToMultiByte(CP_ACP, flags, text, size, nullptr, 0, stand, lossyOut);
  if (needed <= 0 || lossy) return false;
  ansi->resize(static_cast<size_t>(needed));
  Count(kCallConvert);
  const int done =
      WideCharToMultiByte(CP_ACP, flags, text, size, ansi->data(), needed, stand, lossyOut);
  return done == needed && !lossy;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

bool ToWide(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  if (IsAscii(text.data(), text.size())) {
    wide->assign(text.begin(), text.end());
    return true;
  }
  const int size = static_cast<int>(text.size());
  // No code page gives more UTF-16 units than it has bytes, so one call
  // into room of that size does, without a call to ask for the size first.
  // Invalid byte sequences fail instead of turning into a stand-in
  // character, which would name another path.
  wide->resize(text.size());
  Count(kCallConvert);
  const int done =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(), size);
  if (done <= 0) {
    wide->clear();
    return false;
  }
  wide->resize(static_cast<size_t>(done));
  return true;
}

void ToAnsi(const wchar_t* text, size_t length, std::string* ansi) {
  ansi->clear();
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return;
  if (IsAscii(text, length)) {
    ansi->resize(length);
    for (size_t i = 0; i < length; ++i) (*ansi)[i] = static_cast<char>(text[i]);
    return;
  }
  if (ToAnsiExact(text, static_cast<int>(length), ansi)) return;
  ansi->clear();
  std::string piece;
  for (size_t i = 0; i < length; ++i) {
    int units = 1;
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < length && IS_LOW_SURROGATE(text[i + 1])) units = 2;
    if (ToAnsiExact(text + i, units, &piece)) {
      *ansi += piece;
    } else {
      *ansi += '?';
    }
    i += static_cast<size_t>(units - 1);
  }
}

std::string ToAnsi(const wchar_t* text) {
  std::string ansi;
  ToAnsi(text, wcslen(text), &ansi);
  return ansi;
}

// ------------------------------------------------------------------ paths

// The "\\?\" form of a path's full path: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a UNC path. The full path comes from the
// system, so "." and ".." and "/" are resolved exactly as for the plain
// call. False for anything else (a device name resolves to "\\.\..."), so
// that no call is made on a path it cannot vouch for.
bool LongForm(const std::string& path, std::wstring* form) {
  std::wstring wide;
  if (!ToWide(path, &wide)) return false;
  // Room for the current directory that a relative path is joined to.
  std::wstring full(wide.size() + 2 * MAX_PATH, L'\0');
  DWORD length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (full.size() > MAXDWORD) return false;
    Count(kCallFullPath);
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return false;
    if (length < full.size()) break;
    full.resize(length);
  }
  if (length >= full.size()) return false;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\")) {
    *form = full;
  } else if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\??\\")) {
    return false;
  } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    *form = L"\\\\?\\" + full;
  } else if (StartsWith(full, L"\\\\") && full.size() > 2) {
    *form = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    return false;
  }
  return true;
}

}  // namespace win32
