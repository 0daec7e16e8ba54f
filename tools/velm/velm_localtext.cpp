// Local text conversion of the text commands: UTF-8 and LF on the user's
// side, Windows-1252 and CR LF on the library's; ASCII and Latin-1 directly,
// other characters through the system's converter.
#include "velm_localtext.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

// What each byte of the library's text is read back as once the library has
// taken it to its canonical form and back: itself for most, another byte
// for those its two tables do not give back (0x92 ’ returns as an
// apostrophe, 0x94 ” as î). Asked of the library's own conversion, once.
const std::array<uint8_t, 256>& ReadBackAs() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> back{};
    velm::Environment env;
    env.Init(0);
    for (int b = 0; b < 256; ++b) {
      back[b] = static_cast<uint8_t>(b);
      if (b == '\r' || b == '\n') continue;  // line ends are the conversion's own
      uint8_t byte = static_cast<uint8_t>(b);
      uint8_t* text = &byte;
      int32_t length = 1;
      env.TextToCanonical(&text, &length);  // no LF: converted in place
      uint8_t local[4];
      if (length == 1 && env.LocalTextInto(text, 1, local) == 1) back[b] = local[0];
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
// numbers: the conversion passes them itself, a word of ASCII at a time, and
// the system converter sees only the other characters, which in ordinary
// text are few. Each pass gives the bytes the converter alone would.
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
    break;
  }
  return t;
}

Taken FastToUtf8(const unsigned char* in, std::size_t n, char* out, std::size_t room) {
  Taken t;
  while (t.in < n) {
    if (TakeAsciiWord(in, n, out, room, &t)) continue;
    const unsigned char b = in[t.in];
    const std::size_t need = b < 0x80 ? 1 : 2;
    if (room - t.out < need) {
      t.full = true;
      break;
    }
    if (b < 0x80) {
      out[t.out++] = static_cast<char>(b);
    } else if (b >= 0xA0) {
      out[t.out++] = static_cast<char>(0xC0 | b >> 6);
      out[t.out++] = static_cast<char>(0x80 | (b & 0x3F));
    } else {
      break;
    }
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
  std::vector<char> converted_;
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

bool ReadFailed(std::FILE* in, const std::string& name) {
  if (!std::ferror(in)) return false;
  FailText(name, "could not be read whole");
  return true;
}

}  // namespace

bool ConvertsLocalText() {
  return velm::tools::LocalTextIsUtf8();
}

bool ToLibraryText(std::FILE* in, const std::string& name, Sink* out, bool translit) {
  Pass pass(kSlice, Direction::kFromUtf8);
  const std::string to = std::string(kLibraryCharset) + (translit ? "//TRANSLIT" : "");
  if (!pass.Open(to.c_str(), "UTF-8")) {
    FailText(name, "the system converts no UTF-8 to Windows-1252 (give --raw)");
    return false;
  }
  // The input slice keeps room for the start of a character cut by its end.
  // Room for every byte to become its longest stand-in and a CR.
  std::vector<char> input(kSlice + 8), lines(5 * kSlice);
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
      const TextConverter::Stop stop = pass.Step(&next, &left);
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
      if (!out->Put(lines.data(), n)) return false;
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
  std::vector<char> input(kSlice), lines(kSlice + 1);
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
