// Local text conversion of the text commands: UTF-8 and LF on the user's
// side, Windows-1252 and CR LF on the library's; ASCII and Latin-1 directly,
// other characters through the system's converter.
#include "velm_localtext.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_cli.h"

namespace velm_shell {

namespace {

using velm::tools::TextConverter;

constexpr std::size_t kSlice = 1 << 16;
const char kLibraryCharset[] = "WINDOWS-1252";

// Where the next character of a text is, counting characters (not bytes)
// from 1 on each line. Lines are found with memchr; characters are counted
// only on the last line of a stretch.
struct Position {
  int64_t line = 1;
  int64_t column = 1;
  void Advance(const char* from, const char* to) {
    const char* lineStart = from;
    for (const char* p = from; (p = static_cast<const char*>(std::memchr(
                                    p, '\n', static_cast<std::size_t>(to - p)))) != nullptr;) {
      ++line;
      column = 1;
      lineStart = ++p;
    }
    for (const char* p = lineStart; p < to; ++p)
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++column;
  }
  std::string Text() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }
};

// The code point of the well-formed UTF-8 character at `s`, or -1.
long DecodeUtf8(const unsigned char* s, std::size_t n) {
  if (n == 0) return -1;
  const unsigned char b = s[0];
  std::size_t len = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
  if (len == 0 || len > n) return -1;
  long cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

std::string CodePoint(long cp) {
  char text[24];
  std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(cp));
  return text;
}

// The library's canonical byte of each byte of its text but LF, asked of
// its own conversion once.
const std::array<uint8_t, 256>& CanonicalOf() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> canonical{};
    velm::Environment env;
    env.Init(0);
    for (int b = 0; b < 256; ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      uint8_t* text = &byte;
      int32_t length = 1;
      if (b != '\n') env.TextToCanonical(&text, &length);  // converted in place
      canonical[b] = byte;
    }
    return canonical;
  }();
  return table;
}

// What each byte of the library's text is read back as once the library has
// taken it to its canonical form and back: itself for most, another byte
// for those its two tables do not give back (0x92 ’ returns as an
// apostrophe, 0x94 ” as î). Asked of the library's own conversion, once.
const std::array<uint8_t, 256>& ReadBackAs() {
  static const std::array<uint8_t, 256> table = [] {
    const std::array<uint8_t, 256>& canonical = CanonicalOf();
    std::array<uint8_t, 256> back{};
    velm::Environment env;
    env.Init(0);
    for (int b = 0; b < 256; ++b) {
      back[b] = static_cast<uint8_t>(b);
      if (b == '\r' || b == '\n') continue;  // line ends are the conversion's own
      uint8_t text = canonical[b];
      uint8_t local[4];
      if (env.LocalTextInto(&text, 1, local) == 1) back[b] = local[0];
    }
    return back;
  }();
  return table;
}

// The nearest characters, all ASCII, for those that would not come back:
// what --translit writes in their place.
const char* StandIn(uint8_t byte) {
  struct Pair {
    uint8_t byte;
    const char* standIn;
  };
  // clang-format off
  static const Pair kStandIns[] = {
      {0x88, "^"},   // ˆ
      {0x89, "o/oo"},  // ‰
      {0x8E, "Z"},   // Ž
      {0x91, "'"},   // ‘
      {0x92, "'"},   // ’
      {0x94, "\""},  // ”
      {0x95, "*"},   // •
      {0x99, "TM"},  // ™
      {0x9F, "Y"},   // Ÿ
      {0xA1, "!"},   // ¡
      {0xCE, "I"},   // Î
      {0xCF, "I"},   // Ï
  };
  // clang-format on
  for (const Pair& p : kStandIns)
    if (p.byte == byte) return p.standIn;
  return nullptr;
}

// The characters of Latin-1 and ASCII are those of Windows-1252 with the same
// numbers: the conversion passes them itself, a word of ASCII at a time, as
// it does the few of bytes 80 to 9F. The system converter sees only the
// characters Windows-1252 lacks. Each pass gives the bytes the converter
// alone would.
enum class Direction { kFromUtf8, kToUtf8 };

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// What a fast stretch took and made; `full` when the output ran out first.
struct Taken {
  std::size_t in = 0, out = 0;
  bool full = false;
};

// Passes the next eight bytes as they are when all are ASCII and both sides
// have room for them: the step of either direction that handles ordinary
// text, inlined into both loops.
inline bool TakeAsciiWord(const unsigned char* in, std::size_t n, char* out, std::size_t room,
                          Taken* t) {
  if (n - t->in < 8 || room - t->out < 8) return false;
  uint64_t word;
  std::memcpy(&word, in + t->in, 8);
  if ((word & kHighBits) != 0) return false;
  std::memcpy(out + t->out, &word, 8);
  t->in += 8;
  t->out += 8;
  return true;
}

// The Windows-1252 byte (80 to 9F) of code point `cp`, or -1: the table the
// system's converter has for them.
int HighByteOf(long cp) {
  // clang-format off
  static const uint16_t kCodePoints[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // clang-format on
  if (cp < 0x100) return -1;
  for (int i = 0; i < 32; ++i)
    if (kCodePoints[i] == cp) return 0x80 + i;
  return -1;
}

Taken FastFromUtf8(const unsigned char* in, std::size_t n, char* out, std::size_t room) {
  Taken t;
  while (t.in < n) {
    if (TakeAsciiWord(in, n, out, room, &t)) continue;
    if (t.out == room) {
      t.full = true;
      break;
    }
    const unsigned char b = in[t.in];
    if (b < 0x80) {
      out[t.out++] = static_cast<char>(b);
      ++t.in;
      continue;
    }
    // U+00A0 to U+00FF: C2 A0 to C3 BF, one byte of the same number.
    if ((b == 0xC2 || b == 0xC3) && n - t.in >= 2 && (in[t.in + 1] & 0xC0) == 0x80) {
      const unsigned cp = (b & 0x1Fu) << 6 | (in[t.in + 1] & 0x3Fu);
      if (cp >= 0xA0) {
        out[t.out++] = static_cast<char>(cp);
        t.in += 2;
        continue;
      }
    }
    // The characters of bytes 80 to 9F (such as oe and the dashes) are of
    // two or three bytes in UTF-8.
    const std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (len > 0 && n - t.in >= len) {
      const long cp = DecodeUtf8(in + t.in, len);
      const int byte = cp < 0 ? -1 : HighByteOf(cp);
      if (byte >= 0) {
        out[t.out++] = static_cast<char>(byte);
        t.in += len;
        continue;
      }
    }
    break;
  }
  return t;
}

// The UTF-8 of a Windows-1252 byte: up to three bytes, and how many; none
// for the five bytes that are no character.
struct Utf8Bytes {
  char bytes[4];
  uint8_t length;
};

const std::array<Utf8Bytes, 256>& Utf8Table() {
  static const std::array<Utf8Bytes, 256> table = [] {
    std::array<uint16_t, 32> high{};  // the code points of bytes 80 to 9F
    for (long cp = 0x100; cp < 0x2200; ++cp) {
      const int byte = HighByteOf(cp);
      if (byte >= 0) high[static_cast<std::size_t>(byte - 0x80)] = static_cast<uint16_t>(cp);
    }
    std::array<Utf8Bytes, 256> utf8{};
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned cp = b < 0x80 || b >= 0xA0 ? b : high[b - 0x80];
      Utf8Bytes& u = utf8[b];
      if (cp == 0 && b != 0) continue;  // no character: the converter judges it
      if (cp < 0x80) {
        u.bytes[0] = static_cast<char>(cp);
        u.length = 1;
      } else if (cp < 0x800) {
        u.bytes[0] = static_cast<char>(0xC0 | cp >> 6);
        u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        u.length = 2;
      } else {
        u.bytes[0] = static_cast<char>(0xE0 | cp >> 12);
        u.bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        u.length = 3;
      }
    }
    return utf8;
  }();
  return table;
}

Taken FastToUtf8(const unsigned char* in, std::size_t n, char* out, std::size_t room) {
  const std::array<Utf8Bytes, 256>& utf8 = Utf8Table();
  Taken t;
  while (t.in < n) {
    if (n - t.in >= 8 && room - t.out >= 8) {
      // The ASCII bytes before the first other one pass as they are: the
      // word is stored whole, the rest written over.
      uint64_t word;
      std::memcpy(&word, in + t.in, 8);
      std::memcpy(out + t.out, &word, 8);
      const uint64_t high = word & kHighBits;
      const std::size_t ascii =
          high == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(high)) >> 3;
      t.in += ascii;
      t.out += ascii;
      if (high == 0) continue;
    }
    const Utf8Bytes& u = utf8[in[t.in]];
    if (u.length == 0) break;
    if (room - t.out < u.length) {
      t.full = true;
      break;
    }
    std::memcpy(out + t.out, u.bytes, u.length);
    t.out += u.length;
    ++t.in;
  }
  return t;
}

// The bytes from `in` on that the converter is given: up to the next ASCII
// byte and that byte too (from UTF-8, so that a character cut short by it is
// judged as the converter judges it within the whole text), or the run of
// bytes 80 to 9F (towards UTF-8, whose characters are a byte each).
std::size_t SlowStretch(Direction d, const unsigned char* in, std::size_t n) {
  std::size_t i = 0;
  if (d == Direction::kFromUtf8) {
    while (i < n && in[i] >= 0x80) ++i;
    return i < n ? i + 1 : n;
  }
  while (i < n && in[i] >= 0x80 && in[i] < 0xA0) ++i;
  return i;
}

// Bytes that are written before they are read, left unfilled: a letter of a
// few KB then costs neither the filling of whole slices nor their pages.
class Unfilled {
 public:
  explicit Unfilled(std::size_t n) : bytes_(new char[n]), size_(n) {}
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t i) { return bytes_[i]; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// One conversion through a buffer of `capacity` bytes, keeping the position
// of the next input character.
class Pass {
 public:
  Pass(std::size_t capacity, Direction d) : direction_(d), converted_(capacity) {}
  bool Open(const char* to, const char* from) { return converter_.Open(to, from); }
  // Converts from *next as far as the buffer goes; Out()/Produced() hold the result.
  TextConverter::Stop Step(const char** next, std::size_t* left) {
    char* o = converted_.data();
    std::size_t room = converted_.size();
    const char* from = *next;
    stepFrom_ = from;
    stepStart_ = position_;
    TextConverter::Stop stop = TextConverter::kDone;
    while (*left > 0 && stop == TextConverter::kDone) {
      const unsigned char* in = reinterpret_cast<const unsigned char*>(*next);
      const Taken t = direction_ == Direction::kFromUtf8 ? FastFromUtf8(in, *left, o, room)
                                                         : FastToUtf8(in, *left, o, room);
      *next += t.in;
      *left -= t.in;
      o += t.out;
      room -= t.out;
      if (t.full) stop = TextConverter::kStopFull;
      if (*left == 0 || stop != TextConverter::kDone) break;
      const char* slow = *next;
      std::size_t n = SlowStretch(direction_, in + t.in, *left);
      stop = converter_.Convert(next, &n, &o, &room);
      *left -= static_cast<std::size_t>(*next - slow);
    }
    position_.Advance(from, *next);
    produced_ = static_cast<std::size_t>(o - converted_.data());
    return stop;
  }
  // Takes `count` bytes from *next that another loop converted.
  void Skip(const char** next, std::size_t* left, std::size_t count) {
    position_.Advance(*next, *next + count);
    *next += count;
    *left -= count;
  }
  const char* Out() const { return converted_.data(); }
  std::size_t Produced() const { return produced_; }
  std::string Where() const { return position_.Text(); }
  // Where the character that gave the `k`-th byte of the last step's output
  // lies, in a conversion that makes a byte of each character; *at is set
  // to it.
  std::string WhereOutput(std::size_t k, const char** at) const {
    const char* p = stepFrom_;
    for (std::size_t seen = 0;; ++p) {
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80 && seen++ == k) break;
    }
    Position where = stepStart_;
    where.Advance(stepFrom_, p);
    *at = p;
    return where.Text();
  }

 private:
  Direction direction_;
  TextConverter converter_;
  Unfilled converted_;
  std::size_t produced_ = 0;
  Position position_;
  const char* stepFrom_ = nullptr;
  Position stepStart_;
};

// The UTF-8 bytes of the character at `s`, of code point `cp`.
std::string CharacterAt(const char* s, long cp) {
  return std::string(s, s + (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4));
}

// A Windows-1252 byte as UTF-8, for a message.
std::string Utf8Of(uint8_t byte) {
  TextConverter converter;
  char out[8] = {0};
  const char* in = reinterpret_cast<const char*>(&byte);
  std::size_t inLeft = 1, outLeft = sizeof out - 1;
  char* o = out;
  if (!converter.Open("UTF-8", kLibraryCharset) ||
      converter.Convert(&in, &inLeft, &o, &outLeft) != TextConverter::kDone)
    return "?";
  return std::string(out, o);
}

// The first of `n` bytes that is not read back as itself, or n. Eight bytes
// of ASCII, which all come back, are passed at a time.
std::size_t FirstNotReadBack(const uint8_t* bytes, std::size_t n,
                             const std::array<uint8_t, 256>& back) {
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (back[bytes[i]] != bytes[i]) return i;
    ++i;
  }
  return n;
}

// What the canonical loop took and made.
struct Canonical {
  std::size_t in = 0, out = 0;
};

// The canonical byte of each character that the canonical loop takes, or
// -1: indexed by code point up to U+2122, the last of bytes 80 to 9F.
constexpr long kDirectCodePoints = 0x2123;
const std::array<int16_t, kDirectCodePoints>& DirectCanonical() {
  static const std::array<int16_t, kDirectCodePoints> table = [] {
    const std::array<uint8_t, 256>& back = ReadBackAs();
    const std::array<uint8_t, 256>& canonical = CanonicalOf();
    std::array<int16_t, kDirectCodePoints> direct{};
    for (long cp = 0; cp < kDirectCodePoints; ++cp) {
      const int byte = cp < 0x80                  ? -1
                       : cp >= 0xA0 && cp <= 0xFF ? static_cast<int>(cp)
                                                  : HighByteOf(cp);
      direct[cp] = byte >= 0 && back[byte] == byte ? canonical[byte] : -1;
    }
    return direct;
  }();
  return table;
}

// UTF-8 at `in` straight to the library's canonical form into `out` (room
// for n bytes: no character grows), as far as every character is one that
// the library gives back as it went (ASCII, Latin-1, those of bytes 80 to
// 9F). It stops before any other byte, and before a character cut by the
// end of the input: the general loop judges those. A lone LF becomes CR, as
// the library's text would have it CR LF; an LF after a CR goes, and
// *lastWasCr carries that across calls.
Canonical ToCanonicalDirectly(const unsigned char* in, std::size_t n, uint8_t* out,
                              bool* lastWasCr) {
  const std::array<int16_t, kDirectCodePoints>& direct = DirectCanonical();
  // The canonical byte of the character of two or three bytes at `at`, its
  // length in *len; -1 when the loop leaves it.
  const auto character = [&](std::size_t at, std::size_t* len) -> int {
    const unsigned char b = in[at];
    long cp = -1;
    if (b >= 0xC2 && b <= 0xDF && n - at >= 2 && (in[at + 1] & 0xC0) == 0x80) {
      cp = (b & 0x1Fl) << 6 | (in[at + 1] & 0x3Fl);
      *len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && n - at >= 3) {
      cp = DecodeUtf8(in + at, 3);
      *len = 3;
    }
    return cp >= 0 && cp < kDirectCodePoints ? direct[cp] : -1;
  };
  std::size_t i = 0, o = 0;
  bool cr = *lastWasCr;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      const uint64_t lf = word ^ 0x0A0A0A0A0A0A0A0Aull;
      const bool noLf = ((lf - 0x0101010101010101ull) & ~lf & kHighBits) == 0;
      const uint64_t high = word & kHighBits;
      if (noLf) {
        // The ASCII bytes before the first other one are their own
        // canonical form: the word is stored whole, the rest written over.
        std::memcpy(out + o, &word, 8);
        const std::size_t ascii =
            high == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(high)) >> 3;
        if (ascii > 0) cr = in[i + ascii - 1] == '\r';
        i += ascii;
        o += ascii;
        if (high == 0) continue;
        std::size_t len = 0;
        const int byte = character(i, &len);
        if (byte < 0) break;
        out[o++] = static_cast<uint8_t>(byte);
        cr = false;
        i += len;
        continue;
      }
    }
    // A word with an LF, and the last bytes: a character at a time.
    bool stopped = false;
    for (const std::size_t stop = n - i < 8 ? n : i + 8; i < stop;) {
      const unsigned char b = in[i];
      if (b < 0x80) {
        if (b == '\n') {
          if (!cr) out[o++] = '\r';
          cr = false;
        } else {
          out[o++] = b;
          cr = b == '\r';
        }
        ++i;
        continue;
      }
      std::size_t len = 0;
      const int byte = character(i, &len);
      if (byte < 0) {
        stopped = true;
        break;
      }
      out[o++] = static_cast<uint8_t>(byte);
      cr = false;
      i += len;
    }
    if (stopped) break;
  }
  *lastWasCr = cr;
  Canonical c;
  c.in = i;
  c.out = o;
  return c;
}

bool ReadFailed(std::FILE* in, const std::string& name) {
  if (!std::ferror(in)) return false;
  FailText(name, "could not be read whole");
  return true;
}

}  // namespace

bool ConvertsLocalText() {
  return velm::tools::LocalTextIsUtf8();
}

bool ToLibraryText(std::FILE* in, const std::string& name, Sink* out, bool translit,
                   bool canonical) {
  // The library's own conversion to its canonical form, a slice at a time.
  velm::Environment env;
  env.Init(0);
  Pass pass(kSlice, Direction::kFromUtf8);
  const std::string to = std::string(kLibraryCharset) + (translit ? "//TRANSLIT" : "");
  if (!pass.Open(to.c_str(), "UTF-8")) {
    FailText(name, "the system converts no UTF-8 to Windows-1252 (give --raw)");
    return false;
  }
  // The input slice keeps room for the start of a character cut by its end.
  // Room for every byte to become its longest stand-in and a CR.
  Unfilled input(kSlice + 8), lines(5 * kSlice);
  const std::array<uint8_t, 256>& back = ReadBackAs();
  std::size_t have = 0;
  bool lastWasCr = false;
  for (;;) {
    const std::size_t got = std::fread(input.data() + have, 1, kSlice, in);
    if (ReadFailed(in, name)) return false;
    const bool end = got < kSlice;
    have += got;
    const char* next = input.data();
    std::size_t left = have;
    while (left > 0) {
      // Most text goes to the canonical form directly.
      const Canonical direct =
          canonical ? ToCanonicalDirectly(reinterpret_cast<const unsigned char*>(next), left,
                                          reinterpret_cast<uint8_t*>(lines.data()), &lastWasCr)
                    : Canonical();
      if (direct.in > 0) {
        pass.Skip(&next, &left, direct.in);
        if (!out->Put(lines.data(), direct.out)) return false;
        if (left == 0) break;
      }
      // The characters it leaves, up to the next ASCII byte, go through the
      // system's converter.
      const std::size_t stretch =
          SlowStretch(Direction::kFromUtf8, reinterpret_cast<const unsigned char*>(next), left);
      std::size_t stretchLeft = stretch;
      const TextConverter::Stop stop = pass.Step(&next, &stretchLeft);
      left -= stretch - stretchLeft;
      // A character the library would not give back as it went is refused
      // (the receiver would read another) or, with --translit, replaced by
      // its stand-in. Without --translit each character made one byte.
      const uint8_t* converted = reinterpret_cast<const uint8_t*>(pass.Out());
      const std::size_t first = FirstNotReadBack(converted, pass.Produced(), back);
      if (!translit && first < pass.Produced()) {
        const std::size_t k = first;
        const char* at = nullptr;
        const std::string where = pass.WhereOutput(k, &at);
        const long cp = DecodeUtf8(reinterpret_cast<const unsigned char*>(at),
                                   static_cast<std::size_t>(input.data() + have - at));
        FailText(name, where + ": " + CodePoint(cp) + " \"" + CharacterAt(at, cp) +
                           "\" would be read as \"" + Utf8Of(back[converted[k]]) +
                           "\" (give --translit for the nearest one)");
        return false;
      }
      // A lone LF becomes CR LF; one that follows a CR already is one.
      std::size_t n = 0;
      const char* c = pass.Out();
      const char* const last = c + pass.Produced();
      while (first == pass.Produced() && c < last) {
        const char* lf = static_cast<const char*>(std::memchr(c, '\n', last - c));
        const char* runEnd = lf != nullptr ? lf : last;
        std::memcpy(lines.data() + n, c, static_cast<std::size_t>(runEnd - c));
        n += static_cast<std::size_t>(runEnd - c);
        if (runEnd > c) lastWasCr = runEnd[-1] == '\r';
        if (lf == nullptr) break;
        if (!lastWasCr) lines[n++] = '\r';
        lines[n++] = '\n';
        lastWasCr = false;
        c = lf + 1;
      }
      // Stand-ins go in a byte at a time: such a text is rare.
      for (std::size_t k = 0; first < pass.Produced() && k < pass.Produced(); ++k) {
        const uint8_t byte = converted[k];
        if (byte == '\n') {
          if (!lastWasCr) lines[n++] = '\r';
          lines[n++] = '\n';
          lastWasCr = false;
          continue;
        }
        const char* standIn = back[byte] != byte ? StandIn(byte) : nullptr;
        if (standIn != nullptr) {
          for (; *standIn != '\0'; ++standIn) lines[n++] = *standIn;
        } else {
          lines[n++] = static_cast<char>(byte);
        }
        lastWasCr = byte == '\r';
      }
      // The canonical form drops each LF, so a CR LF cut by the slice's end
      // needs nothing of the next slice.
      uint8_t* text = reinterpret_cast<uint8_t*>(lines.data());
      int32_t kept = static_cast<int32_t>(n);
      if (canonical) env.TextToCanonical(&text, &kept);  // in place: the text only shrinks
      if (!out->Put(lines.data(), static_cast<std::size_t>(kept))) return false;
      if (stop == TextConverter::kDone || stop == TextConverter::kStopFull) continue;
      if (stop == TextConverter::kStopIncomplete && !end) break;
      const long cp = DecodeUtf8(reinterpret_cast<const unsigned char*>(next), left);
      if (cp < 0) {
        FailText(name, pass.Where() + ": not UTF-8 (give --raw to encrypt the bytes as they are)");
      } else {
        FailText(name, pass.Where() + ": " + CodePoint(cp) + " \"" + CharacterAt(next, cp) +
                           "\" has no Windows-1252 form (give --translit for the nearest one)");
      }
      return false;
    }
    std::memmove(input.data(), next, left);
    have = left;
    if (end) return true;
  }
}

bool FromLibraryText(std::FILE* in, const std::string& name, Sink* out) {
  Pass pass(4 * kSlice, Direction::kToUtf8);
  if (!pass.Open("UTF-8", kLibraryCharset)) {
    FailText(name, "the system converts no Windows-1252 to UTF-8 (give --raw)");
    return false;
  }
  Unfilled input(kSlice), lines(kSlice + 1);
  bool heldCr = false;
  for (;;) {
    const std::size_t got = std::fread(input.data(), 1, kSlice, in);
    if (ReadFailed(in, name)) return false;
    const bool end = got < kSlice;
    // CR LF becomes LF; a CR at the end of the slice waits for the next byte.
    std::size_t n = 0;
    const char* c = input.data();
    const char* const last = c + got;
    if (heldCr && c < last && *c != '\n') lines[n++] = '\r';
    heldCr = false;
    while (c < last) {
      const char* cr = static_cast<const char*>(std::memchr(c, '\r', last - c));
      const char* runEnd = cr != nullptr ? cr : last;
      std::memcpy(lines.data() + n, c, static_cast<std::size_t>(runEnd - c));
      n += static_cast<std::size_t>(runEnd - c);
      if (cr == nullptr) break;
      if (cr + 1 == last) {
        heldCr = true;
      } else if (cr[1] != '\n') {
        lines[n++] = '\r';
      }
      c = cr + 1;
    }
    if (end && heldCr) lines[n++] = '\r';
    const char* next = lines.data();
    std::size_t left = n;
    while (left > 0) {
      const TextConverter::Stop stop = pass.Step(&next, &left);
      if (!out->Put(pass.Out(), pass.Produced())) return false;
      if (stop == TextConverter::kDone || stop == TextConverter::kStopFull) continue;
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(*next));
      FailText(name, pass.Where() + ": the byte " + byte +
                         " is no Windows-1252 character (give --raw for the bytes as they are)");
      return false;
    }
    if (end) return true;
  }
}

}  // namespace velm_shell
