// Text armour: known armoured texts, agreement with a plain reading of the
// armour rules, damage that still decodes and damage that must not.
#include "formats/bin_ascii_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/armour_method.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

using velm_test::Bytes;

const std::string kStart = "#BINASCII1#\r\n";
const std::string kEnd = "\r\n#ENDBINASCII1#\r\n";

std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The armour written out character by character from its rules, without any
// of the codec's tables or word tricks.
std::string ReferenceArmour(const Bytes& data) {
  std::string body = Hex8(static_cast<uint32_t>(data.size()));
  uint32_t check = 0xFFFFFFFFu;
  for (uint8_t b : data) check ^= b;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    uint32_t b0 = data[i];
    uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0;
    uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0;
    uint32_t v = b0 * 65536 + b1 * 256 + b2;
    body += kArmourAlphabet[v % 64];
    body += kArmourAlphabet[(v >> 6) % 64];
    body += kArmourAlphabet[(v >> 12) % 64];
    body += kArmourAlphabet[v >> 18];
  }
  body += Hex8(check);
  std::string text = kStart;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0 && i % 60 == 0) text += "\r\n";
    text += body[i];
  }
  return text + kEnd;
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Init(0);
    codec.Init(&env);
  }
  void TearDown() override { fault::Reset(); }

  std::string Encode(const Bytes& data) {
    uint8_t* text = nullptr;
    int32_t length = -1;
    EXPECT_EQ(codec.Encode(data.data(), static_cast<uint32_t>(data.size()), &text, &length),
              VELM_OK);
    if (text == nullptr) return "";
    std::string out(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
    env.DisposePtr(&text, 0);
    return out;
  }

  struct Decoded {
    Status status;
    bool haveData;
    int32_t length;
    Bytes data;  // the first `length` bytes when there is a block
  };

  // `portable`: by the word method alone, which Decode leaves for whole lines
  // on a processor with the wide instructions.
  Decoded Decode(const std::string& text, int32_t lengthBefore = -12345, bool portable = false) {
    uint8_t* data = reinterpret_cast<uint8_t*>(&sentinel);  // must become null or a block
    int32_t length = lengthBefore;
    Decoded d;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const uint32_t size = static_cast<uint32_t>(text.size());
    d.status = portable ? DecodeArmour(&env, kPortableArmour, bytes, size, &data, &length)
                        : codec.Decode(bytes, size, &data, &length);
    d.haveData = data != nullptr;
    d.length = length;
    if (data != nullptr) {
      d.data.assign(data, data + length);
      env.DisposePtr(&data, 0);
    }
    return d;
  }

  Environment env;
  BinAsciiCodec codec;
  int sentinel = 0;
};

Bytes Zeros(std::size_t n) {
  return Bytes(n, 0);
}

TEST_F(CodecTest, KnownArmouredTexts) {
  const struct {
    Bytes data;
    std::string text;
  } cases[] = {
      {velm_test::ToBytes("abc"), kStart + "00000003b9MPFFFFFF9F" + kEnd},
      {{}, kStart + "00000000FFFFFFFF" + kEnd},
      {velm_test::ToBytes("a"), kStart + "0000000100GPFFFFFF9E" + kEnd},
      {velm_test::ToBytes("ab"), kStart + "0000000208MPFFFFFFFC" + kEnd},
      {velm_test::ToBytes("abcd"), kStart + "00000004b9MP000QFFFFFFFB" + kEnd},
      // 72 body characters: a line of 60 and one of 12.
      {Zeros(42), kStart + "0000002A" + std::string(52, '0') + "\r\n" + std::string(4, '0') +
                      "FFFFFFFF" + kEnd},
      // Exactly 60 body characters: one line, no empty line before the end marker.
      {Zeros(33), kStart + "00000021" + std::string(44, '0') + "FFFFFFFF" + kEnd},
      // 64 body characters: the check value is split, 4 characters on the second line.
      {Zeros(36), kStart + "00000024" + std::string(48, '0') + "FFFF\r\nFFFF" + kEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    std::string text = Encode(c.data);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(ArmouredLength(c.data.size(), 2), c.text.size());
  }
  EXPECT_EQ(Encode(velm_test::ToBytes("abc")).size(), 51u);
  EXPECT_EQ(Encode({}).size(), 47u);
  EXPECT_EQ(Encode(Zeros(42)).size(), 105u);
  EXPECT_EQ(Encode(Zeros(33)).size(), 91u);
}

// Encode takes whole lines at a time where the processor has the
// instructions for it; the portable words must write the same text there too.
TEST_F(CodecTest, EveryLengthMatchesTheRulesByBothMethodsAndDecodesBack) {
  std::mt19937 random(7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4095u, 4096u, 65537u, 300001u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    std::string text = Encode(data);
    ASSERT_EQ(text, ReferenceArmour(data));
    std::string portable(text.size(), '\0');
    EncodeArmour(&env, kPortableArmour, data.data(), static_cast<uint32_t>(n),
                 reinterpret_cast<uint8_t*>(&portable[0]));
    ASSERT_EQ(portable, text) << "portable words";
    for (bool portable : {false, true}) {
      Decoded d = Decode(text, -12345, portable);
      ASSERT_EQ(d.status, VELM_OK) << "portable " << portable;
      ASSERT_TRUE(d.haveData);
      ASSERT_EQ(d.length, static_cast<int32_t>(n));
      ASSERT_EQ(d.data, data) << "portable " << portable;
    }
  }
}

// The armour written a piece at a time, by both methods: pieces that split
// a group, end a line, hold whole lines or nothing, give the text of the
// whole data at once, and no piece writes past its room and the scratch.
TEST_F(CodecTest, PiecesGiveTheTextOfTheWholeData) {
  std::mt19937 random(11);
  struct PieceCase {
    std::size_t n;
    std::vector<std::size_t> pieces;  // lengths, repeated until the data is used up
  };
  const PieceCase cases[] = {
      {0, {0}},        {1, {1}},           {2, {1}},
      {5, {2}},        {44, {1}},          {45, {45}},
      {46, {45}},      {39, {39}},         {40, {39}},
      {1000, {3}},     {1000, {7, 0, 1}},  {4096, {44, 46}},
      {65537, {4096}}, {65537, {1 << 20}}, {300001, {45 * 1000 + 2}},
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bytes in pieces of " << c.pieces[0]);
    Bytes data(c.n);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    const std::string whole = ReferenceArmour(data);
    for (const ArmourMethod* method : {&ChosenArmour(), &kPortableArmour}) {
      ArmourWriter writer(&env, static_cast<uint32_t>(c.n), *method);
      std::string text;
      std::vector<uint8_t> room(ArmourWriter::kEdgeRoom + ArmourWriter::kScratch);
      text.append(reinterpret_cast<char*>(room.data()), writer.Start(room.data()));
      std::size_t at = 0;
      for (std::size_t k = 0; at < c.n || k == 0; ++k) {
        std::size_t piece = c.pieces[k % c.pieces.size()];
        if (piece > c.n - at) piece = c.n - at;
        const uint64_t most = writer.PieceRoom(static_cast<uint32_t>(piece));
        room.assign(static_cast<std::size_t>(most) + ArmourWriter::kScratch + 1, 0xEE);
        const uint32_t wrote =
            writer.Piece(data.data() + at, static_cast<uint32_t>(piece), room.data());
        ASSERT_LE(wrote, most);
        ASSERT_EQ(room.back(), 0xEE) << "written past the room and its scratch";
        text.append(reinterpret_cast<char*>(room.data()), wrote);
        at += piece;
        if (c.n == 0) break;
      }
      room.assign(ArmourWriter::kEdgeRoom + ArmourWriter::kScratch, 0);
      text.append(reinterpret_cast<char*>(room.data()), writer.Finish(room.data()));
      EXPECT_EQ(text, whole) << (method == &kPortableArmour ? "portable words" : "chosen method");
    }
  }
}

// Up to 3 random changes to a text (a byte changed, added or taken out);
// returns how many.
int Damage(std::string* text, std::mt19937& random) {
  const int changes = static_cast<int>(random() % 4);
  for (int k = 0; k < changes && !text->empty(); ++k) {
    const std::size_t at = random() % text->size();
    const char byte = static_cast<char>(random() % 3 == 0 ? kArmourAlphabet[random() % 64]
                                                          : static_cast<char>(random()));
    switch (random() % 3) {
      case 0:
        (*text)[at] = byte;
        break;
      case 1:
        text->insert(text->begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      default:
        text->erase(at, 1);
    }
  }
  return changes;
}

// Armours with random damage (bytes changed, added, taken out): the whole
// lines Decode takes at a time on a processor with the wide instructions
// must give what the word method gives, status, length and bytes.
TEST_F(CodecTest, DamagedArmoursDecodeAlikeByBothMethods) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    Bytes data(random() % 2000);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    std::string text = Encode(data);
    const int changes = Damage(&text, random);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << data.size() << " bytes, "
                                    << changes << " changes");
    Decoded wide = Decode(text, -12345, false);
    Decoded portable = Decode(text, -12345, true);
    ASSERT_EQ(wide.status, portable.status);
    ASSERT_EQ(wide.haveData, portable.haveData);
    ASSERT_EQ(wide.length, portable.length);
    ASSERT_EQ(wide.data, portable.data);
  }
}

// The armour of a file read a slice at a time answers as Decode of the whole
// text: status, declared length and bytes, for armours whole and damaged,
// with text around them, and slices that split groups, lines and markers.
TEST_F(CodecTest, TheFileReaderAnswersAsDecodeOfTheWholeText) {
  velm_test::TempDir dir;
  const std::string path = dir.Path("message.vel");
  std::mt19937 random(5);
  std::vector<std::string> texts = {"",
                                    "no armour at all",
                                    kStart + "00000000FFFFFFFF" + kEnd,
                                    kEnd + kStart + "00000000FFFFFFFF" + kEnd,
                                    kStart + "0000" + kEnd,
                                    kStart + "000000FF" + kEnd};
  for (int round = 0; round < 150; ++round) {
    Bytes data(random() % (round < 100 ? 400 : 5000));
    for (auto& b : data) b = static_cast<uint8_t>(random());
    std::string text = Encode(data);
    Damage(&text, random);
    if (round % 3 == 0) text = "$VELMORIX lines before\r\n\r\n" + text + "and after";
    texts.push_back(text);
  }
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    velm_test::WriteFile(path, text);
    const Decoded whole = Decode(text);
    for (uint32_t slice : {14u, 17u, 61u, 64u, 1000u, 1u << 16}) {
      SCOPED_TRACE(testing::Message()
                   << "text " << t << " (" << text.size() << " bytes), slice " << slice);
      DataFile file;
      file.Init(&env);
      file.SetPath(path.c_str());
      ASSERT_EQ(file.Open(1), VELM_OK);
      std::vector<uint8_t> work(static_cast<std::size_t>(ArmourReader::WorkSize(slice)));
      ArmourReader reader(&env, &file, static_cast<int32_t>(text.size()), work.data(), slice);
      int32_t declared = -12345;
      const Status s = reader.Open(&declared);
      EXPECT_EQ(s, whole.status);
      if (whole.status == VELM_OK || whole.status == VELM_ERR_FORMAT) {
        EXPECT_EQ(declared, whole.length);
      }
      if (s == VELM_OK) {
        // Read in pieces of several lengths.
        Bytes got(static_cast<std::size_t>(declared));
        std::size_t at = 0;
        for (std::size_t k = 1; at < got.size(); k = k * 3 + 1) {
          const std::size_t n = std::min(k, got.size() - at);
          ASSERT_EQ(reader.Read(got.data() + at, static_cast<uint32_t>(n)), VELM_OK);
          at += n;
        }
        EXPECT_EQ(got, whole.data);
        uint8_t past = 0;
        EXPECT_NE(reader.Read(&past, 1), VELM_OK) << "a byte past the declared length";
      }
      file.Close();
    }
  }
}

TEST_F(CodecTest, EmptyDataDecodesToAnEmptyBlock) {
  Decoded d = Decode(kStart + "00000000FFFFFFFF" + kEnd);
  EXPECT_EQ(d.status, VELM_OK);
  EXPECT_TRUE(d.haveData);
  EXPECT_EQ(d.length, 0);
}

// Transport changes that leave the markers and the alphabet characters in
// order: the data comes back whole.
TEST_F(CodecTest, TransportDamageThatStillDecodes) {
  Bytes data(500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::string text = Encode(data);
  const std::string body = text.substr(kStart.size(), text.size() - kStart.size() - kEnd.size());
  std::string flat;
  for (char c : body)
    if (c != '\r' && c != '\n') flat += c;
  auto wrap = [&](std::size_t width, const std::string& eol) {
    std::string out = "#BINASCII1#" + eol;
    for (std::size_t i = 0; i < flat.size(); i += width) out += flat.substr(i, width) + eol;
    return out + "#ENDBINASCII1#" + eol;
  };
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  std::string spaced = kStart;
  for (std::size_t i = 0; i < body.size(); ++i) {
    spaced += body[i];
    if (i % 7 == 3) spaced += (i % 2) ? " " : "\t";
  }
  spaced += kEnd;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"LF line ends", lf},
      {"re-wrapped at 76", wrap(76, "\r\n")},
      {"re-wrapped at 13 with LF", wrap(13, "\n")},
      {"one long line", wrap(flat.size(), "\r\n")},
      {"spaces and tabs everywhere", spaced},
      {"key comment lines before, signature after",
       "$VELMORIX initial, clef v1 Master.108 MID 8\r\n$VELMORIX initial, clef v1 DUPONT.108 MID "
       "12\r\n\r\n" +
           text + "-- \r\nJean Dupont, 12 rue des Lilas\r\n"},
      {"mail headers before", "From: a@b\r\nSubject: hello (ODD) #1 !\r\n\r\n" + text},
      {"bytes outside the alphabet between lines",
       text.substr(0, 80) + "\x01\xff#~OWgno\"%&',./:;<=>?@[\\]^_`{|}" + text.substr(80)},
  };
  for (const auto& c : cases) {
    for (bool portable : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (portable ? ", portable" : ""));
      Decoded d = Decode(c.text, -12345, portable);
      EXPECT_EQ(d.status, VELM_OK);
      EXPECT_EQ(d.data, data);
    }
  }
}

TEST_F(CodecTest, MarkersMissingOrOutOfOrderGiveFormatError) {
  const std::string good = Encode(velm_test::ToBytes("abcdef"));
  const std::string body = good.substr(kStart.size(), good.size() - kStart.size() - kEnd.size());
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no markers", body},
      {"start marker only", "#BINASCII1#\r\n" + body + "\r\n"},
      {"end marker only", body + "\r\n#ENDBINASCII1#\r\n"},
      {"end marker before start marker", "#ENDBINASCII1#\r\n" + body + "\r\n#BINASCII1#\r\n"},
      {"end marker begins in the start marker", "#BINASCII1#ENDBINASCII1#\r\n" + body},
      {"end marker cut by the given length", good.substr(0, good.size() - 3)},
      {"fewer than 16 characters", kStart + "00000000FFFFFFF" + kEnd},
      {"empty text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = Decode(c.text, 777);
    EXPECT_EQ(d.status, VELM_ERR_FORMAT);
    EXPECT_FALSE(d.haveData);
    EXPECT_EQ(d.length, 777);  // not touched
  }
}

TEST_F(CodecTest, DeclaredLengthTooLargeIsReported) {
  // 24 characters hold 8 data characters: 8 bytes at most are declared.
  Decoded d = Decode(kStart + "00000009b9MPf*tpFFFFFF88" + kEnd);
  EXPECT_EQ(d.status, VELM_ERR_FORMAT);
  EXPECT_FALSE(d.haveData);
  EXPECT_EQ(d.length, 9);
  // A length field that is not hexadecimal reads by the lenient rule: "z"
  // counts 67, far more than the characters hold.
  d = Decode(kStart + "0000000zFFFFFFFF" + kEnd);
  EXPECT_EQ(d.status, VELM_ERR_FORMAT);
  EXPECT_EQ(d.length, 67);
}

TEST_F(CodecTest, ChangedCharacterGivesCheckError) {
  Bytes data = velm_test::ToBytes("the quick brown fox jumps over the lazy dog");  // 43 bytes
  const std::string text = Encode(data);
  const std::size_t body = kStart.size();
  auto changed = [&](std::size_t at) {
    std::string t = text;
    t[at] = t[at] == 'x' ? 'y' : 'x';
    return t;
  };
  // A character of a complete data group, in the first and second line, and
  // one of the check value: the bytes are handed out all the same.
  for (std::size_t at : {body + 8, body + 30, body + 62 + 2, text.size() - kEnd.size() - 1}) {
    SCOPED_TRACE(at);
    Decoded d = Decode(changed(at));
    EXPECT_EQ(d.status, VELM_ERR_CHECK);
    EXPECT_TRUE(d.haveData);
    EXPECT_EQ(d.length, 43);
  }
}

TEST_F(CodecTest, ChangedFillOfTheLastGroupChangesNothing) {
  // "a" is the group 00GP: its first two characters hold only the zero fill.
  for (const char* body :
       {"0000000110GPFFFFFF9E", "00000001z0GPFFFFFF9E", "000000010xGPFFFFFF9E"}) {
    SCOPED_TRACE(body);
    Decoded d = Decode(kStart + body + kEnd);
    EXPECT_EQ(d.status, VELM_OK);
    EXPECT_EQ(d.data, velm_test::ToBytes("a"));
  }
  // The third character holds fill bits and the top bits of the byte; a
  // change in the fill half alone is ignored, one in the last character not.
  EXPECT_EQ(Decode(kStart + "0000000100HPFFFFFF9E" + kEnd).status, VELM_OK);
  EXPECT_EQ(Decode(kStart + "0000000100GQFFFFFF9E" + kEnd).status, VELM_ERR_CHECK);
}

TEST_F(CodecTest, BytesThatNoGroupGivesKeepTheirSpaces) {
  // Five data characters: one whole group (abc) and one ignored character;
  // the declared 5 bytes end with two spaces, which the check value covers.
  // The two spaces cancel each other in the XOR.
  uint32_t check = 0xFFFFFFFFu ^ 'a' ^ 'b' ^ 'c';
  Decoded d = Decode(kStart + "00000005b9MPz" + Hex8(check) + kEnd);
  EXPECT_EQ(d.status, VELM_OK);
  EXPECT_EQ(d.data, velm_test::ToBytes("abc  "));
}

TEST_F(CodecTest, BlocksNotObtainedGiveMemoryError) {
  ASSERT_TRUE(fault::Enabled());
  const Bytes data = velm_test::ToBytes("abcdef");
  uint8_t* text = reinterpret_cast<uint8_t*>(&sentinel);
  int32_t length = 99;
  fault::FailAt(1);
  EXPECT_EQ(codec.Encode(data.data(), 6, &text, &length), VELM_ERR_MEMORY);
  EXPECT_EQ(text, reinterpret_cast<uint8_t*>(&sentinel));  // not set
  EXPECT_EQ(length, 99);
  fault::Reset();

  const std::string armour = Encode(data);
  for (long failAt : {1L, 2L}) {  // the collected characters, then the output
    SCOPED_TRACE(failAt);
    fault::Reset();
    fault::FailAt(failAt);
    Decoded d = Decode(armour);
    EXPECT_EQ(d.status, VELM_ERR_MEMORY);
    EXPECT_FALSE(d.haveData);
    fault::FailAt(0);
    EXPECT_EQ(fault::Outstanding(), 0);
  }
}

TEST_F(CodecTest, NothingIsLeftAllocated) {
  fault::Reset();
  const std::string armour = Encode(Zeros(1000));
  Decode(armour);
  std::string damaged = armour;
  damaged[20] = damaged[20] == '1' ? '2' : '1';
  Decode(damaged);
  Decode("#BINASCII1#0000#ENDBINASCII1#");
  Decode(kStart + "00000009b9MPf*tpFFFFFF88" + kEnd);
  EXPECT_EQ(fault::Outstanding(), 0);
}

TEST_F(CodecTest, SizesPastTheSignedRangeAreRefusedBeforeAnyWork) {
  // The largest data whose armour fits in 2^31 - 1 bytes, found from the length rule.
  uint64_t fits = 0;
  for (uint64_t step = uint64_t{1} << 32; step > 0; step >>= 1)
    if (fits + step < (uint64_t{1} << 32) && ArmouredLength(fits + step, 2) <= INT32_MAX)
      fits += step;
  ASSERT_LT(fits, uint64_t{1} << 31);
  const uint8_t small[4] = {1, 2, 3, 4};  // never read: the size is refused first
  for (uint64_t n : {fits + 1, uint64_t{0xFFFFFFFFu}}) {
    SCOPED_TRACE(n);
    fault::Reset();
    uint8_t* text = nullptr;
    int32_t length = 5;
    EXPECT_EQ(codec.Encode(small, static_cast<uint32_t>(n), &text, &length), VELM_ERR_MEMORY);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(fault::AllocationCount(), 0);
  }
  // A text longer than the signed range is refused the same way.
  uint8_t* data = reinterpret_cast<uint8_t*>(&sentinel);
  int32_t length = 5;
  EXPECT_EQ(codec.Decode(small, 0x80000000u, &data, &length), VELM_ERR_MEMORY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 5);
}

}  // namespace
}  // namespace velm

// The decoder's count of armour characters, and the portable count that a
// processor without a byte shuffle uses, against a count byte by byte: every
// byte value at every alignment, lengths around the 8- and 16-byte strides,
// and runs long enough that per-lane counters must be summed before they wrap.
TEST(ArmourCountTest, BothCountsAgreeWithAByteModel) {
  const std::string alphabet(velm::kArmourAlphabet);
  auto model = [&](const std::vector<uint8_t>& b, std::size_t from, std::size_t to) {
    uint32_t n = 0;
    for (std::size_t i = from; i < to; ++i)
      n += b[i] != 0 && alphabet.find(static_cast<char>(b[i])) != std::string::npos;
    return n;
  };
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 4; ++round)
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v * 7 + round));
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(i % 3 == 0 ? static_cast<uint8_t>(seed >> 24)
                               : static_cast<uint8_t>(alphabet[(seed >> 16) % 64]));
  }
  for (std::size_t from = 0; from < 40; ++from)
    for (std::size_t to = from; to <= bytes.size(); to += (to - from < 70 ? 1 : 97)) {
      const uint32_t expected = model(bytes, from, to);
      ASSERT_EQ(velm::CountArmourCharacters(bytes.data() + from, bytes.data() + to), expected)
          << from << ".." << to;
      ASSERT_EQ(velm::kPortableArmour.count(bytes.data() + from, bytes.data() + to), expected)
          << from << ".." << to;
    }

  struct Run {
    const char* what;
    uint8_t byte;
    std::size_t length;
  };
  const Run runs[] = {{"no armour character", ' ', 70000},
                      {"only armour characters", 'k', 70000},
                      {"high bytes", 0xE9, 4081}};
  for (const Run& r : runs) {
    std::vector<uint8_t> run(r.length, r.byte);
    const uint32_t expected = model(run, 0, run.size());
    EXPECT_EQ(velm::CountArmourCharacters(run.data(), run.data() + run.size()), expected) << r.what;
    EXPECT_EQ(velm::kPortableArmour.count(run.data(), run.data() + run.size()), expected) << r.what;
  }
}

// The wide method is built into every x86 build (the 32-bit DLL too) and runs
// exactly where the processor has 32-byte shuffles; elsewhere the portable
// one runs. A build that lost the wide method's flags fails here on such a
// processor, though every armour would still come out right.
TEST(ArmourMethodTest, TheWideMethodRunsWhereTheProcessorHasIt) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  EXPECT_NE(velm::kWideArmour.count, nullptr) << "an x86 build without the wide method";
  const bool wide = __builtin_cpu_supports("avx2");
#else
  const bool wide = false;
#endif
  EXPECT_EQ(&velm::ChosenArmour(), wide ? &velm::kWideArmour : &velm::kPortableArmour);
  EXPECT_NE(velm::kPortableArmour.count, nullptr);
}
