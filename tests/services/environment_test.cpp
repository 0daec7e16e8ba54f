// Environment: blocks, copying, numbers and hex, search, byte order, year tag,
// key folder and key file naming.
#include "services/environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/alloc.h"
#include "services/data_file.h"
#include "services/key_files.h"

namespace velm {
namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { env.Init(0); }
  Environment env;
};

TEST_F(EnvironmentTest, NewPtrFillsWithSpacesAndZeroSizeIsABlock) {
  uint8_t* b = env.NewPtr(5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "     ");
  env.DisposePtr(&b, 5);
  EXPECT_EQ(b, nullptr);
  uint8_t* empty = env.NewPtr(0);
  EXPECT_NE(empty, nullptr);
  env.DisposePtr(&empty, 0);
  env.DisposePtr(nullptr, 0);  // does nothing
  uint8_t* none = nullptr;
  env.DisposePtr(&none, 0);  // null block allowed
  EXPECT_EQ(none, nullptr);
}

// In the test build a block obtained without its spaces holds the marker
// pattern, so that a byte the library forgets to write shows in its output.
TEST_F(EnvironmentTest, UnfilledBlocksHoldTheMarkerAndTheMarkerIsFound) {
  ASSERT_TRUE(fault::Enabled());
  for (uint32_t size : {32u, 1000u, 5u << 20}) {
    SCOPED_TRACE(size);
    uint8_t* b = env.NewPtrUnfilled(size);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(fault::HoldsUnfilledRun(b, size));
    EXPECT_FALSE(fault::HoldsUnfilledRun(b, 15));
    // Any phase of the pattern, anywhere.
    std::vector<uint8_t> shifted(20, 'x');
    std::memcpy(shifted.data() + 3, b + 5, 16);
    EXPECT_TRUE(fault::HoldsUnfilledRun(shifted.data(), shifted.size()));
    shifted[10] = 'z';  // a run broken in its middle
    EXPECT_FALSE(fault::HoldsUnfilledRun(shifted.data(), shifted.size()));
    env.DisposePtr(&b, 0);
  }
  uint8_t* exact = env.NewPtrUnfilled(16);
  EXPECT_TRUE(fault::HoldsUnfilledRun(exact, 16));
  env.DisposePtr(&exact, 0);
  uint8_t* spaces = env.NewPtr(64);
  EXPECT_FALSE(fault::HoldsUnfilledRun(spaces, 64));
  env.DisposePtr(&spaces, 0);
}

TEST_F(EnvironmentTest, WipeZeroesAndReleaseWipedTakesNull) {
  uint8_t* b = env.NewPtr(40);
  Environment::Wipe(b + 8, 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 40),
            std::string(8, ' ') + std::string(24, '\0') + std::string(8, ' '));
  env.ReleaseWiped(b, 40);
  EXPECT_EQ(b, nullptr);
  env.ReleaseWiped(b, 40);
  uint8_t* none = nullptr;
  env.ReleaseWiped(none);
  EXPECT_EQ(none, nullptr);
}

// A whole heap block, of a size the caller does not know: small ones, large
// ones written only in part (room never touched), and those the heap maps
// on their own all read as zeros afterwards.
TEST_F(EnvironmentTest, WipeWholeClearsEveryByteOfTheBlock) {
  for (std::size_t size :
       {std::size_t{100}, std::size_t{3} << 20, std::size_t{9} << 20, std::size_t{40} << 20}) {
    SCOPED_TRACE(size);
    uint8_t* b = static_cast<uint8_t*>(HeapAlloc(size));
    ASSERT_NE(b, nullptr);
    // The first half and the last byte hold a secret; the rest was never written.
    std::memset(b, 'S', size / 2);
    b[size - 1] = 'S';
    Environment::WipeWhole(b);
    std::size_t left = 0;
    for (std::size_t i = 0; i < size; ++i) left += b[i] != 0;
    EXPECT_EQ(left, 0u);
    HeapFree(b);
  }
}

TEST_F(EnvironmentTest, NewPtrAnswersNullWhenTheHeapFails) {
  ASSERT_TRUE(fault::Enabled());
  fault::FailAt(1);
  uint8_t* b = env.NewPtr(16);
  fault::Reset();
  EXPECT_EQ(b, nullptr);
}

TEST_F(EnvironmentTest, NumToStringWritesPlainDecimal) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {-43, "-43"}, {0, "0"}, {108, "108"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    char buf[16];
    EXPECT_EQ(env.NumToString(c.value, buf), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
}

TEST_F(EnvironmentTest, HexRoundTripAndLenientReading) {
  char text[9] = {0};
  char* cursor = text;
  env.LongToHex(26, &cursor);
  EXPECT_EQ(cursor, text + 8);
  EXPECT_STREQ(text, "0000001A");
  const char* in = text;
  EXPECT_EQ(env.HexToLong(&in), 26u);
  EXPECT_EQ(in, text + 8);
  const char* lower = "0000001a";
  EXPECT_EQ(env.HexToLong(&lower), 58u);
  cursor = text;
  env.LongToHex(0xFFFFFF9Fu, &cursor);
  EXPECT_STREQ(text, "FFFFFF9F");
}

TEST_F(EnvironmentTest, FindStringForwardAndBack) {
  const char data[] = "ab#DESTBEGIN#cd";  // 15 bytes
  EXPECT_EQ(env.FindString(data, 15, "#DESTBEGIN#"), 2);
  EXPECT_EQ(env.FindString(data, 10, "#DESTBEGIN#"), -1);
  EXPECT_EQ(env.FindString(data, 15, ""), 0);
  EXPECT_EQ(env.FindString(data, 15, "zz"), -1);
  EXPECT_EQ(env.FindStringBack("xyxy", 4, "xy"), 2);
  EXPECT_EQ(env.FindStringBack("xyxy", 4, ""), 4);
  const char withNul[] = {'a', '\0', 'x', 'y', 'z'};
  EXPECT_EQ(env.FindString(withNul, 5, "yz"), 3);
  EXPECT_EQ(env.FindString("aaab", 4, "ab"), 2);
  EXPECT_EQ(env.FindString("ab", 2, "ab"), 0);
}

// The search sifts 64 starts at a time by the pattern's first and last
// bytes: a match is found at every place of a window and across windows,
// behind decoys that share those bytes, up to the very end of the data.
TEST_F(EnvironmentTest, FindStringFindsTheFirstMatchAtEveryPlace) {
  const std::string marker = "#DESTBEGIN#";
  const std::string decoy = "#DESTBEGIX#";  // first and last bytes alike
  for (const std::string& pattern : {marker, std::string("#D"), std::string("#")}) {
    for (std::size_t length :
         {pattern.size(), std::size_t{63}, std::size_t{64}, std::size_t{75}, std::size_t{200}}) {
      for (std::size_t at = 0; at + pattern.size() <= length; ++at) {
        std::string data(length, '#');
        for (std::size_t i = 0; i < length; ++i) data[i] = "EBN#DX"[(i * 7 + at) % 6];
        // Decoys everywhere before the match, none of them a match.
        for (std::size_t i = 0; i + decoy.size() <= at; i += decoy.size())
          data.replace(i, 11, decoy);
        data.replace(at, pattern.size(), pattern);
        const std::size_t expected = data.find(pattern);
        SCOPED_TRACE(pattern + " in " + std::to_string(length) + " at " + std::to_string(at));
        EXPECT_EQ(env.FindString(data.data(), static_cast<int32_t>(length), pattern.c_str()),
                  static_cast<int32_t>(expected));
        data.replace(at, pattern.size(), std::string(pattern.size(), 'E'));
        const std::size_t none = data.find(pattern);
        EXPECT_EQ(env.FindString(data.data(), static_cast<int32_t>(length), pattern.c_str()),
                  none == std::string::npos ? -1 : static_cast<int32_t>(none));
      }
    }
  }
}

TEST_F(EnvironmentTest, TakeBytesIsBoundedAndPutBytesMeasures) {
  uint8_t buf[48];
  for (int i = 0; i < 48; ++i) buf[i] = static_cast<uint8_t>(i);
  uint8_t out[4] = {0};
  int32_t cursor = 44;
  env.TakeBytes(buf, 48, out, 4, &cursor);
  EXPECT_EQ(cursor, 48);
  EXPECT_EQ(out[0], 44);
  EXPECT_EQ(out[3], 47);
  uint8_t one = 0xAA;
  env.TakeBytes(buf, 48, &one, 1, &cursor);
  EXPECT_EQ(cursor, 48);
  EXPECT_EQ(one, 0xAA);
  cursor = 0;
  env.TakeBytes(buf, 48, nullptr, 8, &cursor);  // skip without copying
  EXPECT_EQ(cursor, 8);
  cursor = 8;
  env.TakeBytes(buf, 48, out, INT32_MAX, &cursor);  // no wrap of the bound
  EXPECT_EQ(cursor, 8);

  uint8_t target[6] = {1, 1, 1, 1, 1, 1};
  int32_t put = 0;
  env.PutBytes("abc", 3, target, &put, 0);
  EXPECT_EQ(put, 3);
  EXPECT_EQ(target[0], 1);
  put = 0;
  env.PutBytes("abc", 3, target, &put, 1);
  EXPECT_EQ(put, 3);
  EXPECT_EQ(std::memcmp(target, "abc", 3), 0);
}

TEST_F(EnvironmentTest, ByteOrderOnThisHost) {
  uint8_t w[4] = {1, 2, 3, 4};
  uint8_t h[2] = {1, 2};
  ASSERT_EQ(env.IsLittleEndian(), 1);  // both builds run on x86
  EXPECT_EQ(env.ToBigEndian32(w), 4);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[3], 1);
  EXPECT_EQ(env.FromBigEndian32(w), 4);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(env.SwapBigEndian16(h), 2);
  EXPECT_EQ(h[0], 2);
}

TEST_F(EnvironmentTest, EolAndYearTag) {
  EXPECT_STREQ(env.GetEol(), "\r\n");
  const struct {
    int years;
    const char* tag;
  } cases[] = {{108, "108"}, {126, "126"}, {99, "99"}, {90, "90"}, {89, "189"}, {8, "108"}};
  for (const auto& c : cases) {
    char tag[16];
    FormatYearTag(c.years, tag);
    EXPECT_STREQ(tag, c.tag) << c.years;
  }
  char now[16];
  EXPECT_GE(env.GetYearTag(now), 3);
}

TEST_F(EnvironmentTest, OpenKeyFileJoinsFolderClefsAndName) {
  EXPECT_EQ(env.SetKeyFolder("c:\\velmorix\\"), 13);
  DataFile* f = env.OpenKeyFile("Master.108");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->Path(), "c:\\velmorix\\Clefs\\Master.108");
  DeleteObject(f);
  env.Init(0);
  f = env.OpenKeyFile("Master.108");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->Path(), "Clefs\\Master.108");
  DeleteObject(f);
}

TEST_F(EnvironmentTest, OverlongKeyPathsAreRefusedNotCut) {
  std::string folder(250, 'f');
  folder += "\\";
  env.SetKeyFolder(folder.c_str());
  EXPECT_EQ(env.OpenKeyFile("Master.108"), nullptr);
  std::string huge(300, 'g');
  env.SetKeyFolder(huge.c_str());
  EXPECT_EQ(env.OpenKeyFile("M"), nullptr);
  env.SetKeyFolder("");
  DataFile* f = env.OpenKeyFile("M");
  ASSERT_NE(f, nullptr);
  DeleteObject(f);
}

// Both routes to a key file name it alike: the path text an encryption
// builds from its arguments, the DataFile made from them, and the one the
// Environment makes from its key folder; a path of 255 characters fits, one
// more is refused whole on every route.
TEST_F(EnvironmentTest, KeyFilePathsAreOneTextOnEveryRoute) {
  const std::string key = "Clefs\\Master.126";
  const std::string edge(255 - key.size(), 'f');  // folder of the longest path that fits
  struct Case {
    std::string folder;
    const char* name;
    const char* tag;
    std::string path;  // empty: refused
  };
  const Case cases[] = {
      {"c:\\velmorix\\", "Master", "126", "c:\\velmorix\\Clefs\\Master.126"},
      {"", "DUPONT", "108", "Clefs\\DUPONT.108"},
      {"keys/", "*", "126", "keys/Clefs\\*.126"},
      {"c:\\velmorix\\", "Master.108", nullptr, "c:\\velmorix\\Clefs\\Master.108"},
      {edge, "Master", "126", edge + key},
      {edge + "f", "Master", "126", ""},
  };
  for (const Case& c : cases) {
    const std::string& expected = c.path;
    const bool fits = !expected.empty();
    char path[kPathCapacity];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(KeyFilePath(c.folder.c_str(), c.name, c.tag, path), fits) << c.folder;
    EXPECT_EQ(std::string(path), expected) << c.folder;

    DataFile* file = nullptr;
    EXPECT_EQ(NewKeyDataFile(&env, c.folder.c_str(), c.name, c.tag, &file),
              fits ? VELM_OK : VELM_ERR_GENERAL)
        << c.folder;
    if (fits) {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(std::string(file->Path()), expected);
    } else {
      EXPECT_EQ(file, nullptr);
    }
    DeleteObject(file);

    if (c.tag == nullptr) continue;
    env.SetKeyFolder(c.folder.c_str());
    const std::string named = std::string(c.name) + "." + c.tag;
    DataFile* kept = env.OpenKeyFile(named.c_str());
    EXPECT_EQ(kept != nullptr, fits) << c.folder;
    if (kept != nullptr) {
      EXPECT_EQ(std::string(kept->Path()), expected);
    }
    DeleteObject(kept);
    env.Init(0);
  }
}

KeyHeader MakeHeader(int32_t type, int32_t year, const char* name, int32_t nameLength) {
  KeyHeader h;
  std::memset(&h, 0, sizeof h);
  h.keyType = type;
  h.keyYear = year;
  h.keyNameLength = nameLength;
  std::memcpy(h.keyName, name, std::strlen(name) < 40 ? std::strlen(name) : 40);
  return h;
}

TEST_F(EnvironmentTest, KeyFileForNamesTheKeyOfTheHeader) {
  KeyHeader h = MakeHeader(1, 2008, "Master", 6);
  h.extraLength = 99;
  DataFile* f = env.KeyFileFor(&h);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->Path(), "Clefs\\Master.108");
  EXPECT_EQ(h.extraLength, 32);
  DeleteObject(f);

  KeyHeader wrongType = MakeHeader(2, 2008, "Master", 6);
  EXPECT_EQ(env.KeyFileFor(&wrongType), nullptr);

  KeyHeader negative = MakeHeader(1, 2008, "Master", -3);
  EXPECT_EQ(env.KeyFileFor(&negative), nullptr);

  // A name length of 70 is lowered to 63 and reads on past the 40-byte field.
  KeyHeader longName = MakeHeader(1, 2008, "", 70);
  std::memset(longName.keyName, 'N', 40);
  longName.padLength = 0x41414141;  // "AAAA"
  longName.padPosition = 0x42424242;
  longName.useCount = 0x43434343;
  std::memset(longName.reserved, 'D', sizeof longName.reserved);
  f = env.KeyFileFor(&longName);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(longName.keyNameLength, 63);
  EXPECT_STREQ(
      f->Path(),
      ("Clefs\\" + std::string(40, 'N') + "AAAABBBBCCCC" + std::string(11, 'D') + ".108").c_str());
  DeleteObject(f);
}

// A received name ends at its first NUL and may name nothing but a key
// file of "Clefs": a separator of any platform, a dot name, a control byte
// or nothing at all gives no key file.
TEST_F(EnvironmentTest, KeyFileForTakesTheNameToItsNulAndRefusesNamesThatLeaveTheFolder) {
  const struct {
    std::string name;  // the bytes of the name field
    int32_t length;
    const char* path;  // null: no key file
  } cases[] = {
      {std::string("Master\0\0\0\0", 10), 10, "Clefs\\Master.108"},
      {std::string("Master") + std::string(34, '\0'), 40, "Clefs\\Master.108"},
      {std::string("Dupont\0junk", 11), 11, "Clefs\\Dupont.108"},
      {"Dupont.old", 10, "Clefs\\Dupont.old.108"},
      {"a..b", 4, "Clefs\\a..b.108"},
      {"\xE9l\xE8ve", 5, "Clefs\\\xE9l\xE8ve.108"},
      {std::string("../../../../etc/passwd\0", 23), 23, nullptr},
      {"..\\..\\boot.ini", 14, nullptr},
      {"c:boot", 6, nullptr},
      {"Clefs/Master", 12, nullptr},
      {"..", 2, nullptr},
      {".", 1, nullptr},
      {std::string("..\0Master", 9), 9, nullptr},
      {std::string("\0Master", 7), 7, nullptr},
      {"", 0, nullptr},
      {"tab\tname", 8, nullptr},
      {"line\nend", 8, nullptr},
      {"del\x7Fname", 8, nullptr},
      {"\x1B[2J", 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyHeader h = MakeHeader(1, 2008, "", c.length);
    std::memcpy(h.keyName, c.name.data(), c.name.size());
    DataFile* f = env.KeyFileFor(&h);
    if (c.path == nullptr) {
      EXPECT_EQ(f, nullptr) << f->Path();
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->Path(), c.path);
    }
    DeleteObject(f);
  }
}

}  // namespace
}  // namespace velm
