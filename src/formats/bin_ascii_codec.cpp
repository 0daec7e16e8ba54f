// The text armour's codec: markers, length field, check value and the
// drivers that hand whole lines to the chosen method and the rest to words.
#include "formats/bin_ascii_codec.h"

#include <climits>
#include <cstring>

#include "formats/armour_method.h"
#include "services/byte_vectors.h"

namespace velm {

namespace {

constexpr char kStartMarker[] = "#BINASCII1#";
constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr uint32_t kStartLength = sizeof kStartMarker - 1;
constexpr uint32_t kEndLength = sizeof kEndMarker - 1;
// The work block: the length field, and the characters of one group where
// other bytes stand between them. Groups inside a line are decoded straight
// from the text, so a message of any size needs no copy of its armour.
constexpr uint32_t kWorkCapacity = 64;
static_assert(kWorkCapacity >= kHexDigits, "the length field is collected whole");

inline uint8_t* Put(uint8_t* w, const void* bytes, uint32_t count) {
  std::memcpy(w, bytes, count);
  return w + count;
}

inline uint32_t FoldBytes(uint32_t fold) {
  return (fold ^ (fold >> 8) ^ (fold >> 16)) & 0xFF;
}

// Decodes the next `groups` groups of alphabet characters from *reader on
// (there are that many before `to`) into o, which has room for one byte
// after them, and moves *reader past them. Bytes outside the alphabet before
// a group are passed over. Returns the XOR of the groups' words: the XOR of
// the bytes they gave is the XOR of its three low bytes.
uint32_t DecodeText(const ArmourMethod& method, const uint8_t** reader, const uint8_t* to,
                    uint32_t groups, uint8_t* o, uint8_t* work, bool littleEndian) {
  const uint8_t* r = *reader;
  uint32_t fold = 0;
  uint32_t g = 0;
  while (g < groups) {
    // An alphabet character lies ahead while groups remain.
    while (kDecode.valid[*r] == 0) ++r;
    if (method.decodeLines != nullptr) {
      const uint32_t lines = method.decodeLines(&r, to, groups - g, o, &fold);
      o += kLineBytes * lines;
      g += kGroupsPerLine * lines;
      if (lines > 0) continue;
    }
    const uint32_t done = DecodeGroups(&r, to, groups - g, o, work, littleEndian, &fold);
    o += 3 * done;
    g += done;
  }
  *reader = r;
  return fold;
}

}  // namespace

const ArmourMethod& ChosenArmour() {
  static const ArmourMethod& chosen =
      kWideArmour.count != nullptr && HasWideVectors() ? kWideArmour : kPortableArmour;
  return chosen;
}

uint64_t ArmouredLength(uint64_t n, uint32_t eolLength) {
  uint64_t body = 4 * ((n + 2) / 3) + 2 * kHexDigits;
  uint64_t breaks = (body - 1) / kLineLength;
  return kStartLength + eolLength + body + breaks * eolLength + eolLength + kEndLength + eolLength;
}

Status BinAsciiCodec::Init(Environment* env) {
  env_ = env;
  return VELM_OK;
}

Status BinAsciiCodec::Encode(const uint8_t* data, uint32_t n, uint8_t** outText,
                             int32_t* outLength) {
  uint64_t total = ArmouredLength(n, static_cast<uint32_t>(std::strlen(env_->GetEol())));
  // Every length of the system is a signed 32-bit count.
  if (total > static_cast<uint64_t>(INT32_MAX)) return VELM_ERR_MEMORY;
  // The text is written whole by EncodeInto, to its last byte.
  uint8_t* text = env_->NewPtrUnfilled(static_cast<uint32_t>(total));
  if (text == nullptr) return VELM_ERR_MEMORY;
  EncodeInto(data, n, text);
  *outText = text;
  *outLength = static_cast<int32_t>(total);
  return VELM_OK;
}

void BinAsciiCodec::EncodeInto(const uint8_t* data, uint32_t n, uint8_t* text) {
  EncodeArmour(env_, ChosenArmour(), data, n, text);
}

Status BinAsciiCodec::Decode(const uint8_t* text, uint32_t length, uint8_t** outData,
                             int32_t* outLength) {
  return DecodeArmour(env_, ChosenArmour(), text, length, outData, outLength);
}

Status BinAsciiCodec::Dispose() {
  return VELM_OK;
}

uint32_t CountArmourCharacters(const uint8_t* from, const uint8_t* to) {
  return ChosenArmour().count(from, to);
}

ArmourWriter::ArmourWriter(Environment* env, uint32_t n) : ArmourWriter(env, n, ChosenArmour()) {}

ArmourWriter::ArmourWriter(Environment* env, uint32_t n, const ArmourMethod& method)
    : env_(env),
      method_(method),
      eol_(env->GetEol()),
      eolLength_(static_cast<uint32_t>(std::strlen(env->GetEol()))),
      n_(n) {}

uint64_t ArmourWriter::PieceRoom(uint32_t count) const {
  const uint64_t groups = (static_cast<uint64_t>(count) + carried_) / 3;
  return 4 * groups + (groups / kGroupsPerLine + 1) * eolLength_;
}

uint32_t ArmourWriter::Start(uint8_t* text) {
  uint8_t* w = Put(text, kStartMarker, kStartLength);
  w = Put(w, eol_, eolLength_);
  char* cursor = reinterpret_cast<char*>(w);
  env_->LongToHex(n_, &cursor);
  w += kHexDigits;
  column_ = kHexDigits;
  return static_cast<uint32_t>(w - text);
}

uint8_t* ArmourWriter::Groups(const uint8_t* p, uint32_t groups, const uint8_t* dataEnd,
                              uint8_t* w) {
  // Whole groups up to the end of each line; a full line gets its end of
  // line before the next group, so that the last line's end is Finish's.
  while (groups > 0) {
    if (column_ == kLineLength) {
      w = Put(w, eol_, eolLength_);
      column_ = 0;
    }
    // Whole lines with their ends of line; the text goes on at a line's start.
    if (method_.encodeLines != nullptr && column_ == 0 && groups >= kGroupsPerLine) {
      const uint32_t lines = method_.encodeLines(p, dataEnd, groups, w, eol_, eolLength_, &fold_);
      p += kLineBytes * lines;
      w += (kLineLength + eolLength_) * lines;
      groups -= kGroupsPerLine * lines;
      if (groups == 0) break;
    }
    const uint32_t room = (kLineLength - column_) / 4;
    const uint32_t k = groups < room ? groups : room;
    fold_ ^= EncodeGroups(p, k, w, dataEnd);
    p += 3 * k;
    w += 4 * k;
    groups -= k;
    column_ += 4 * k;
  }
  return w;
}

uint32_t ArmourWriter::Piece(const uint8_t* data, uint32_t count, uint8_t* text) {
  uint8_t* w = text;
  // A group that the last piece began is made whole first.
  while (carried_ > 0 && carried_ < 3 && count > 0) {
    carry_[carried_++] = *data++;
    --count;
  }
  if (carried_ == 3) {
    w = Groups(carry_, 1, carry_ + 3, w);
    carried_ = 0;
  }
  const uint32_t groups = count / 3;
  w = Groups(data, groups, data + count, w);
  for (uint32_t i = 3 * groups; i < count; ++i) carry_[carried_++] = data[i];
  return static_cast<uint32_t>(w - text);
}

uint32_t ArmourWriter::Finish(uint8_t* text) {
  uint8_t* w = text;
  if (carried_ != 0) {
    uint8_t last[3] = {carry_[0], carried_ == 2 ? carry_[1] : uint8_t{0}, 0};
    w = Groups(last, 1, last + 3, w);
    carried_ = 0;
  }
  char check[kHexDigits];
  char* cursor = check;
  env_->LongToHex(0xFFFFFFFFu ^ FoldBytes(fold_), &cursor);
  for (uint32_t i = 0; i < kHexDigits; ++i) {
    if (column_ == kLineLength) {
      w = Put(w, eol_, eolLength_);
      column_ = 0;
    }
    *w++ = static_cast<uint8_t>(check[i]);
    ++column_;
  }
  w = Put(w, eol_, eolLength_);
  w = Put(w, kEndMarker, kEndLength);
  w = Put(w, eol_, eolLength_);
  return static_cast<uint32_t>(w - text);
}

void EncodeArmour(Environment* env, const ArmourMethod& method, const uint8_t* data, uint32_t n,
                  uint8_t* text) {
  // The whole data is one piece.
  ArmourWriter writer(env, n, method);
  uint8_t* w = text + writer.Start(text);
  w += writer.Piece(data, n, w);
  writer.Finish(w);
}

Status DecodeArmour(Environment* env, const ArmourMethod& method, const uint8_t* text,
                    uint32_t length, uint8_t** outData, int32_t* outLength) {
  *outData = nullptr;
  // The text search and every length of the system count in signed 32 bits.
  if (length > static_cast<uint32_t>(INT32_MAX)) return VELM_ERR_MEMORY;
  int32_t start = env->FindString(text, static_cast<int32_t>(length), kStartMarker);
  int32_t end = env->FindString(text, static_cast<int32_t>(length), kEndMarker);
  if (start < 0 || end < 0 || end <= start) return VELM_ERR_FORMAT;

  // An end marker that begins inside the start marker leaves nothing between.
  const uint8_t* from = text + start + kStartLength;
  const uint8_t* to = text + end;
  if (from > to) from = to;

  uint32_t count = method.count(from, to);
  const uint32_t workSize = count < kWorkCapacity ? count : kWorkCapacity;
  uint8_t* work = env->NewPtr(workSize);
  if (work == nullptr) return VELM_ERR_MEMORY;
  if (count < 2 * kHexDigits) {
    env->DisposePtr(&work, workSize);
    return VELM_ERR_FORMAT;
  }
  const uint8_t* reader = CollectAlphabet(from, to, work, kHexDigits);
  const char* cursor = reinterpret_cast<const char*>(work);
  uint32_t declared = env->HexToLong(&cursor);
  *outLength = static_cast<int32_t>(declared);
  uint32_t characters = count - 2 * kHexDigits;
  if (declared > characters) {
    env->DisposePtr(&work, workSize);
    return VELM_ERR_FORMAT;
  }
  // Room for a last group of 3 written whole.
  uint8_t* out = env->NewPtrUnfilled(declared + 3);
  if (out == nullptr) {
    env->DisposePtr(&work, workSize);
    return VELM_ERR_MEMORY;
  }
  *outData = out;

  // Only the groups that give the first L bytes are decoded, and only those
  // bytes count in the check value.
  uint32_t groups = characters / 4;
  uint32_t wanted = (declared + 2) / 3;
  if (groups > wanted) groups = wanted;
  const bool littleEndian = env->IsLittleEndian() == 1;
  uint32_t check = FoldBytes(DecodeText(method, &reader, to, groups, out, work, littleEndian));
  const uint32_t given = 3 * groups;
  for (uint32_t i = declared; i < given; ++i) check ^= out[i];
  // Bytes that no group gave keep the spaces of a fresh block, and count in
  // the check as such.
  std::memset(out + given, 0x20, declared + 3 - given);
  if (declared > given && (declared - given) % 2 == 1) check ^= 0x20;

  // The check value: the last 8 characters collected.
  uint8_t stored[kHexDigits];
  CollectLastAlphabet(from, to, stored, kHexDigits);
  cursor = reinterpret_cast<const char*>(stored);
  uint32_t value = env->HexToLong(&cursor);
  env->DisposePtr(&work, workSize);
  return value == (0xFFFFFFFFu ^ check) ? VELM_OK : VELM_ERR_CHECK;
}

uint64_t ArmourReader::WorkSize(uint32_t slice) {
  // The text of a slice, and the bytes its groups give with the room the
  // methods write past them.
  return static_cast<uint64_t>(slice) + 3 * (static_cast<uint64_t>(slice) / 4 + 1) + 64;
}

namespace {

// The XOR of n bytes, a word at a time.
uint8_t XorOf(const uint8_t* bytes, uint32_t n) {
  uint64_t words = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    words ^= w;
  }
  uint8_t sum = 0;
  for (; i < n; ++i) sum ^= bytes[i];
  for (int shift = 0; shift < 64; shift += 8) sum ^= static_cast<uint8_t>(words >> shift);
  return sum;
}

}  // namespace

ArmourReader::ArmourReader(Environment* env, DataFile* file, int32_t size, uint8_t* work,
                           uint32_t slice)
    : env_(env), file_(file), size_(size), text_(work), decoded_(work + slice), slice_(slice) {}

Status ArmourReader::ReadText(int64_t at, uint32_t count) {
  if (file_->SetPos(static_cast<int32_t>(at)) != VELM_OK ||
      file_->Read(text_, static_cast<int32_t>(count)) != VELM_OK)
    return VELM_ERR_GENERAL;
  return VELM_OK;
}

Status ArmourReader::Open(int32_t* declared, bool checkNow) {
  // The first start marker and the first end marker of the whole file: each
  // slice is searched together with the bytes before it that could begin
  // one of them.
  const uint32_t hold = kEndLength - 1;
  if (slice_ <= hold) return VELM_ERR_GENERAL;
  int64_t start = -1, end = -1;
  for (int64_t at = 0; at < size_ && (start < 0 || end < 0);) {
    const int64_t back = at < hold ? at : hold;
    const uint32_t c =
        static_cast<uint32_t>(size_ - at < slice_ - back ? size_ - at : slice_ - back);
    if (ReadText(at - back, static_cast<uint32_t>(back) + c) != VELM_OK) return VELM_ERR_GENERAL;
    const int32_t n = static_cast<int32_t>(back + c);
    if (start < 0) {
      const int32_t i = env_->FindString(text_, n, kStartMarker);
      if (i >= 0) start = at - back + i;
    }
    if (end < 0) {
      const int32_t i = env_->FindString(text_, n, kEndMarker);
      if (i >= 0) end = at - back + i;
    }
    at += c;
  }
  if (start < 0 || end < 0 || end <= start) return VELM_ERR_FORMAT;
  // An end marker that begins inside the start marker leaves nothing between.
  from_ = start + kStartLength;
  to_ = end;
  if (from_ > to_) from_ = to_;

  // The characters between: their count, the first 8 (the length) and the
  // last 8 (the check value).
  uint64_t count = 0;
  char length[kHexDigits], stored[kHexDigits];
  uint32_t lengthHave = 0;
  for (int64_t at = from_; at < to_;) {
    const uint32_t c = static_cast<uint32_t>(to_ - at < slice_ ? to_ - at : slice_);
    if (ReadText(at, c) != VELM_OK) return VELM_ERR_GENERAL;
    const uint32_t here = CountArmourCharacters(text_, text_ + c);
    for (uint32_t i = 0; i < c && lengthHave < kHexDigits; ++i) {
      if (kDecode.valid[text_[i]] == 0) continue;
      length[lengthHave++] = static_cast<char>(text_[i]);
      if (lengthHave == kHexDigits) firstGroup_ = at + i + 1;
    }
    // The last characters of this slice come after those kept so far.
    uint32_t found = 0;
    char last[kHexDigits];
    for (uint32_t i = c; i > 0 && found < kHexDigits; --i)
      if (kDecode.valid[text_[i - 1]] != 0)
        last[kHexDigits - 1 - found++] = static_cast<char>(text_[i - 1]);
    std::memmove(stored, stored + found, kHexDigits - found);
    std::memcpy(stored + kHexDigits - found, last + kHexDigits - found, found);
    count += here;
    at += c;
  }
  if (count < 2 * kHexDigits) return VELM_ERR_FORMAT;
  const char* cursor = length;
  declared_ = env_->HexToLong(&cursor);
  *declared = static_cast<int32_t>(declared_);
  const uint64_t characters = count - 2 * kHexDigits;
  if (declared_ > characters) return VELM_ERR_FORMAT;
  // Only the groups that give the first L bytes are decoded.
  groups_ = static_cast<uint32_t>(characters / 4);
  const uint32_t wanted = static_cast<uint32_t>((static_cast<uint64_t>(declared_) + 2) / 3);
  if (groups_ > wanted) groups_ = wanted;

  cursor = stored;
  stored_ = env_->HexToLong(&cursor);
  Rewind();
  deferred_ = !checkNow;
  return checkNow ? CheckWhole() : VELM_OK;
}

Status ArmourReader::CheckWhole() {
  // The check value is that of the declared bytes: the armour is decoded
  // once for it.
  Rewind();
  uint8_t piece[4096];
  for (uint32_t done = 0; done < declared_;) {
    const uint32_t k =
        declared_ - done < sizeof piece ? declared_ - done : static_cast<uint32_t>(sizeof piece);
    if (Read(piece, k) != VELM_OK) return VELM_ERR_GENERAL;
    done += k;
  }
  const bool same = stored_ == (0xFFFFFFFFu ^ sum_);
  Rewind();
  return same ? VELM_OK : VELM_ERR_CHECK;
}

Status ArmourReader::Verify() {
  if (!deferred_) return VELM_OK;
  deferred_ = false;
  // Every byte handed out went into the sum; else the armour is read for it.
  if (handed_ == declared_) return stored_ == (0xFFFFFFFFu ^ sum_) ? VELM_OK : VELM_ERR_CHECK;
  return CheckWhole();
}

Status ArmourReader::OpenFront(int32_t* declared) {
  // The first start marker: each slice is searched together with the bytes
  // before it that could begin one.
  const uint32_t hold = kStartLength - 1;
  if (slice_ <= hold) return VELM_ERR_GENERAL;
  int64_t start = -1;
  for (int64_t at = 0; at < size_ && start < 0;) {
    const int64_t back = at < hold ? at : hold;
    const uint32_t c =
        static_cast<uint32_t>(size_ - at < slice_ - back ? size_ - at : slice_ - back);
    if (ReadText(at - back, static_cast<uint32_t>(back) + c) != VELM_OK) return VELM_ERR_GENERAL;
    const int32_t i = env_->FindString(text_, static_cast<int32_t>(back + c), kStartMarker);
    if (i >= 0) start = at - back + i;
    at += c;
  }
  if (start < 0) return VELM_ERR_FORMAT;
  from_ = start + kStartLength;
  to_ = size_;
  // The length field: the first 8 characters after the marker.
  char length[kHexDigits];
  uint32_t lengthHave = 0;
  for (int64_t at = from_; at < to_ && lengthHave < kHexDigits;) {
    const uint32_t c = static_cast<uint32_t>(to_ - at < slice_ ? to_ - at : slice_);
    if (ReadText(at, c) != VELM_OK) return VELM_ERR_GENERAL;
    for (uint32_t i = 0; i < c && lengthHave < kHexDigits; ++i) {
      if (kDecode.valid[text_[i]] == 0) continue;
      length[lengthHave++] = static_cast<char>(text_[i]);
      if (lengthHave == kHexDigits) firstGroup_ = at + i + 1;
    }
    at += c;
  }
  if (lengthHave < kHexDigits) return VELM_ERR_FORMAT;
  const char* cursor = length;
  declared_ = env_->HexToLong(&cursor);
  *declared = static_cast<int32_t>(declared_);
  groups_ = static_cast<uint32_t>((static_cast<uint64_t>(declared_) + 2) / 3);
  Rewind();
  return VELM_OK;
}

void ArmourReader::Rewind() {
  textAt_ = firstGroup_;
  groupsLeft_ = groups_;
  handed_ = 0;
  sum_ = 0;
  have_ = taken_ = 0;
  carried_ = 0;
}

Status ArmourReader::DecodeSlice() {
  have_ = taken_ = 0;
  const bool littleEndian = env_->IsLittleEndian() == 1;
  const ArmourMethod& method = ChosenArmour();
  uint8_t work[kWorkCapacity];
  while (have_ == 0 && groupsLeft_ > 0 && textAt_ < to_) {
    const uint32_t c = static_cast<uint32_t>(to_ - textAt_ < slice_ ? to_ - textAt_ : slice_);
    if (ReadText(textAt_, c) != VELM_OK) return VELM_ERR_GENERAL;
    textAt_ += c;
    const uint8_t* r = text_;
    const uint8_t* const end = text_ + c;
    uint8_t* o = decoded_;
    // A group that the last slice began is made whole first.
    if (carried_ > 0) {
      for (; r < end && carried_ < 4; ++r)
        if (kDecode.valid[*r] != 0) carry_[carried_++] = *r;
      if (carried_ < 4) continue;
      const uint8_t* g = carry_;
      DecodeText(method, &g, carry_ + 4, 1, o, work, littleEndian);
      o += 3;
      --groupsLeft_;
      carried_ = 0;
    }
    const uint32_t here = CountArmourCharacters(r, end);
    uint32_t groups = here / 4;
    if (groups > groupsLeft_) groups = groupsLeft_;
    if (groups > 0) {
      DecodeText(method, &r, end, groups, o, work, littleEndian);
      o += 3 * groups;
      groupsLeft_ -= groups;
    }
    // The characters of a group that goes on in the next slice.
    if (groupsLeft_ > 0)
      for (; r < end; ++r)
        if (kDecode.valid[*r] != 0) carry_[carried_++] = *r;
    have_ = static_cast<uint32_t>(o - decoded_);
  }
  return VELM_OK;
}

Status ArmourReader::Read(uint8_t* out, uint32_t count) {
  if (count > declared_ - handed_) return VELM_ERR_GENERAL;
  while (count > 0) {
    if (taken_ == have_) {
      if (groupsLeft_ == 0) {
        // Bytes that no group gave are spaces.
        std::memset(out, 0x20, count);
        if (count % 2 != 0) sum_ ^= 0x20;
        handed_ += count;
        return VELM_OK;
      }
      if (DecodeSlice() != VELM_OK) return VELM_ERR_GENERAL;
      if (have_ == 0) return VELM_ERR_GENERAL;
    }
    uint32_t k = have_ - taken_;
    if (k > count) k = count;
    std::memcpy(out, decoded_ + taken_, k);
    sum_ ^= XorOf(out, k);
    out += k;
    count -= k;
    taken_ += k;
    handed_ += k;
  }
  return VELM_OK;
}

}  // namespace velm
