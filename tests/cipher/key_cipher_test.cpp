// KeyCipher: key headers between disk and host order, the pad-encrypted
// block byte for byte, the cyclic pad, the key advance and every refusal.
#include "cipher/key_cipher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/alloc.h"
#include "services/data_file.h"
#include "support/key_folder.h"
#include "support/leak_check.h"
#include "support/process.h"

namespace velm {
namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

// The step of 31 alone would repeat every 256 bytes; adding i >> 8 shifts each further run by one.
// With seed 7 the bytes start 7, 38, 69, and byte 256 is 8 instead of 7, so data displaced by 256
// bytes is noticed.
Bytes Data(std::size_t n, uint8_t seed = 7) {
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return d;
}

// Failed layers are blanked with spaces, and this is how the tests recognise them. An empty range
// counts as blank.
bool AllSpaces(const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0x20) return false;
  return true;
}

// Tests work on real key files in a folder of their own and compare them byte for byte before and
// after. Blocks handed out by the cipher are collected and released in TearDown, so a test that
// stops at a failed ASSERT does not leave them behind.
class KeyCipherTest : public velm_test::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    env.Init(0);
    env.SetKeyFolder(keys.Folder().c_str());
    cipher.Init(&env);
  }
  void TearDown() override {
    // The blocks go back before the base class finishes, so that they are no longer outstanding
    // when it runs.
    for (uint8_t* b : blocks) env.Release(b);
    LeakCheckedTest::TearDown();
  }

  // A key file object for a host path, as callers of Encrypt make it.
  DataFile& File(const std::string& path) {
    // Each object is allocated on its own, so a returned reference stays valid when the vector
    // grows.
    files.emplace_back(new DataFile);
    files.back()->Init(&env);
    files.back()->SetPath(path.c_str());
    return *files.back();
  }
  // Blocks handed out are released at the end of the test.
  uint8_t* Keep(uint8_t* b) {
    if (b != nullptr) blocks.push_back(b);
    return b;
  }

  // The helpers start length at -1, which no successful call gives, so a length that was never set
  // can be told from an empty result.
  struct Result {
    Status status;
    uint8_t* block;
    int32_t length;
  };
  Result Encrypt(const Bytes& data, const std::string& keyPath) {
    Result r{0, nullptr, -1};
    r.status = cipher.Encrypt(data.data(), static_cast<uint32_t>(data.size()), &r.block, &r.length,
                              &File(keyPath));
    // The block is kept whatever the status, because most refusals hand one out too.
    Keep(r.block);
    return r;
  }
  // The block is passed by non-const reference because Decrypt converts the header in the caller's
  // memory to host order. A test that wants to decrypt the same layer again must start from a
  // fresh copy.
  Result Decrypt(Bytes& block) {
    Result r{0, nullptr, -1};
    // A stale out pointer shows whether Decrypt clears it on every path.
    uint8_t* const stale = reinterpret_cast<uint8_t*>(&r);
    r.block = stale;
    r.status =
        cipher.Decrypt(block.data(), static_cast<uint32_t>(block.size()), &r.block, &r.length);
    EXPECT_NE(r.block, stale);
    // The stale pointer points into a local variable and must never reach Release.
    if (r.block != stale) Keep(r.block);
    return r;
  }

  // Members are destroyed in reverse order, so the file objects go before the environment they
  // were initialised with, and the key folder goes last.
  KeyFolder keys;
  Environment env;
  KeyCipher cipher;
  std::vector<std::unique_ptr<DataFile>> files;
  std::vector<uint8_t*> blocks;
};

// ---- headers ------------------------------------------------------------------

TEST_F(KeyCipherTest, ReadHeaderGivesHostOrderOfTheBigEndianFile) {
  KeyPlan plan;
  plan.name = "Master";
  plan.year = 2008;
  plan.padLength = 300;
  plan.padPosition = 17;
  plan.useCount = 5;
  std::string path = keys.MakeKey(plan);
  Bytes disk = velm_test::ReadFile(path);
  // The first two numbers on disk, most significant byte first: key type 1, then 0x07D8, which is
  // 2008.
  const uint8_t start[8] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x07, 0xD8};
  ASSERT_EQ(std::memcmp(disk.data(), start, 8), 0);

  KeyHeader h;
  ASSERT_EQ(cipher.ReadHeader(&h, &File(path)), VELM_OK);
  EXPECT_EQ(h.keyType, 1);
  EXPECT_EQ(h.keyYear, 2008);
  EXPECT_EQ(h.keyNameLength, 6);
  EXPECT_EQ(std::string(h.keyName, 6), "Master");
  EXPECT_EQ(h.padLength, 300);
  EXPECT_EQ(h.padPosition, 17);
  EXPECT_EQ(h.useCount, 5);
  EXPECT_EQ(h.extraLength, 3);
}

// The seven are key type, year, name length, pad length, pad position, use count and extra length.
// Everything else is bytes and must stay put: the name at 12 to 43 and the range from 100 to 223
// are compared separately after a round trip.
TEST_F(KeyCipherTest, HeaderConversionsConvertOnlyTheSevenFields) {
  KeyPlan plan;
  // These two values have four different bytes each, so a conversion that was skipped or done
  // twice cannot give the same number.
  plan.padLength = 0x01020304;
  plan.padPosition = 0x0A0B0C0D;
  plan.useCount = -2;
  const KeyHeader host = velm_test::HeaderFor(plan);
  const Bytes disk = velm_test::HeaderBytes(host);

  KeyHeader h;
  std::memcpy(&h, disk.data(), sizeof h);
  cipher.HeaderFromDisk(&h);
  EXPECT_EQ(std::memcmp(&h, &host, sizeof h), 0);
  cipher.HeaderToDisk(&h);
  EXPECT_EQ(std::memcmp(&h, disk.data(), sizeof h), 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&h);
  EXPECT_EQ(std::memcmp(bytes + 12, disk.data() + 12, 32), 0);
  EXPECT_EQ(std::memcmp(bytes + 100, disk.data() + 100, 124), 0);
}

TEST_F(KeyCipherTest, ReadHeaderFailsForMissingAndShortKeyFiles) {
  KeyHeader h;
  // The filler shows whether the buffer was written. That is checked only for the file that cannot
  // be opened; for the one with 100 of the 224 header bytes, only the status is.
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(cipher.ReadHeader(&h, &File(keys.KeyPath("Nobody"))), VELM_ERR_GENERAL);
  EXPECT_EQ(h.keyType, 0x5A5A5A5A) << "the buffer is not touched when the open fails";
  std::string shortKey = keys.KeyPath("Short");
  velm_test::WriteFile(shortKey, Bytes(100, 1));
  EXPECT_EQ(cipher.ReadHeader(&h, &File(shortKey)), VELM_ERR_GENERAL);
}

// ---- encryption -----------------------------------------------------------------

struct AdvanceCase {
  const char* what;
  int32_t padLength, padPosition, useCount, n;
  int32_t positionAfter, useAfter;
};

TEST_F(KeyCipherTest, EncryptMakesTheBlockFromTheCyclicPadAndAdvancesTheKey) {
  velm_test::AllowPadReuse reuse;  // the cases wrap small pads on purpose
  // Worked through: 990 + 25 = 1015 gives 15; 2500 bytes pass a pad of 1000 twice and stop at 500;
  // 900 + 100 lands on the end and is stored as 0, not 1000; 77 + 65537 = 65614 does not wrap. A
  // count of INT32_MAX goes to 0 rather than negative.
  const AdvanceCase cases[] = {
      {"wraps at the end of the pad", 1000, 990, 7, 25, 15, 8},
      {"position equal to the pad length is 0", 1000, 1000, 7, 25, 25, 8},
      {"data longer than the pad", 1000, 0, 0, 2500, 500, 1},
      {"ends exactly at the pad's end", 1000, 900, 1, 100, 0, 2},
      {"nothing to encrypt still counts the use", 1000, 10, 3, 0, 10, 4},
      {"use count past the 32-bit range starts at 0", 64, 0, INT32_MAX, 5, 5, 0},
      {"a long block word by word", 100000, 77, 0, 65537, 65614, 1},
  };
  for (const AdvanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPlan plan;
    // The index of the case names the key, so each case has its own key file. The subtraction
    // works because c is a reference into the array.
    plan.name = std::string("K") + std::to_string(&c - cases);
    plan.padLength = c.padLength;
    plan.padPosition = c.padPosition;
    plan.useCount = c.useCount;
    std::string path = keys.MakeKey(plan);
    const Bytes before = velm_test::ReadFile(path);
    const Bytes data = Data(static_cast<std::size_t>(c.n));

    Result r = Encrypt(data, path);
    ASSERT_EQ(r.status, VELM_OK);
    ASSERT_EQ(r.length, c.n + 224);
    ASSERT_NE(r.block, nullptr);

    // The block: the key's header as it was, with the new use count, then
    // the data XOR pad bytes (P + i) mod L.
    KeyHeader expected = velm_test::HeaderFor(plan);
    // The block keeps the position from before the encryption, since Decrypt needs it to find the
    // pad bytes used. Only the use count is already the new one.
    expected.useCount = c.useAfter;
    Bytes head = velm_test::HeaderBytes(expected);
    EXPECT_EQ(Bytes(r.block, r.block + 224), head);
    Bytes pad = velm_test::CyclicPad(velm_test::PadFor(plan), c.padPosition, c.n);
    Bytes body(r.block + 224, r.block + r.length);
    for (int32_t i = 0; i < c.n; ++i)
      ASSERT_EQ(body[i], static_cast<uint8_t>(data[i] ^ pad[i])) << "byte " << i;

    // The key file: new position and count, nothing else changed.
    KeyHeader after = velm_test::ReadKeyHeader(path);
    EXPECT_EQ(after.padPosition, c.positionAfter);
    EXPECT_EQ(after.useCount, c.useAfter);
    Bytes now = velm_test::ReadFile(path);
    ASSERT_EQ(now.size(), before.size());
    // The three comparisons leave out only bytes 92 to 99, which hold the pad position and the use
    // count. Encryption therefore neither rewrites nor erases the pad bytes it has used.
    EXPECT_TRUE(std::equal(now.begin() + 224, now.end(), before.begin() + 224)) << "pad changed";
    EXPECT_TRUE(std::equal(now.begin() + 100, now.begin() + 224, before.begin() + 100));
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 92, before.begin()));

    // Decryption gives the data back, twice, and never touches the key.
    for (int round = 0; round < 2; ++round) {
      Bytes copy(r.block, r.block + r.length);
      Result d = Decrypt(copy);
      ASSERT_EQ(d.status, VELM_OK);
      ASSERT_EQ(d.length, c.n);
      EXPECT_EQ(Bytes(d.block, d.block + d.length), data);
      EXPECT_EQ(velm_test::ReadFile(path), now);
    }
  }
}

// With no pad, an empty encryption is the only one that can succeed, and no division by the pad
// length may happen on the way. Ten bytes with the same pad length are refused in the next test.
TEST_F(KeyCipherTest, PadLengthZeroStillCountsAnEmptyEncryption) {
  KeyPlan plan;
  plan.padLength = 0;
  plan.useCount = 2;
  std::string path = keys.MakeKey(plan);
  Result r = Encrypt(Bytes(), path);
  EXPECT_EQ(r.status, VELM_OK);
  EXPECT_EQ(r.length, 224);
  EXPECT_EQ(velm_test::ReadKeyHeader(path).useCount, 3);
  EXPECT_EQ(velm_test::ReadKeyHeader(path).padPosition, 0);
}

struct RefusalCase {
  const char* what;
  KeyPlan plan;
  int32_t n;
  Status status;
};

TEST_F(KeyCipherTest, EncryptRefusalsLeaveTheKeyFileAsItWas) {
  // The statuses fall into two groups. VELM_ERR_PAD_RANGE means the header's numbers cannot work,
  // such as position 101 in a pad of 100. VELM_ERR_GENERAL means they look right but the pad bytes
  // cannot be read, such as 30 bytes wanted where the file holds 20.
  auto plan = [](int32_t padLength, int32_t padPosition, int32_t onDisk = -1) {
    KeyPlan s;
    s.padLength = padLength;
    s.padPosition = padPosition;
    s.padBytesOnDisk = onDisk;
    return s;
  };
  const RefusalCase cases[] = {
      {"negative pad length", plan(-5, 0), 10, VELM_ERR_PAD_RANGE},
      {"position beyond the pad", plan(100, 101), 10, VELM_ERR_PAD_RANGE},
      {"negative position", plan(100, -1), 10, VELM_ERR_PAD_RANGE},
      {"a key without pad bytes never loops", plan(0, 0), 10, VELM_ERR_PAD_RANGE},
      {"pad shorter on disk than its header says", plan(100, 0, 20), 30, VELM_ERR_GENERAL},
      {"pad cut short after the wrap", plan(100, 90, 50), 80, VELM_ERR_GENERAL},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPlan s = c.plan;
    s.name = std::string("R") + std::to_string(&c - cases);
    s.useCount = 9;
    std::string path = keys.MakeKey(s);
    const Bytes before = velm_test::ReadFile(path);
    Result r = Encrypt(Data(static_cast<std::size_t>(c.n)), path);
    EXPECT_EQ(r.status, c.status);
    ASSERT_NE(r.block, nullptr) << "the block is handed out on failure";
    EXPECT_EQ(r.length, c.n + 224);
    // The length covers header and data, so even the place of the header must be blank. A caller
    // that ignored the status would pass on spaces.
    EXPECT_TRUE(AllSpaces(r.block, static_cast<std::size_t>(r.length)))
        << "a failed layer must not carry data combined with pad bytes";
    // A refused encryption must not count as a use: position and count stay, and the same pad
    // range is available to the next call.
    EXPECT_EQ(velm_test::ReadFile(path), before);
  }
}

TEST_F(KeyCipherTest, EncryptWithAReadOnlyKeyFileFailsAndKeepsTheKey) {
  std::string path = keys.MakeMaster(1000, 40, 3);
  // The helper can fail by itself; going on with a writable key file would test something else.
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(path));
  const Bytes before = velm_test::ReadFile(path);
  Result r = Encrypt(Data(25), path);
  EXPECT_EQ(r.status, VELM_ERR_GENERAL);
  ASSERT_NE(r.block, nullptr);
  // The new position cannot be stored, so the next encryption would start at 40 again. Handing out
  // this layer would let two messages share the same pad bytes. The 249 bytes are 25 of data and
  // 224 of header.
  EXPECT_TRUE(AllSpaces(r.block, 249)) << "unspent pad bytes must not leave with the data";
  EXPECT_EQ(velm_test::ReadFile(path), before);
}

TEST_F(KeyCipherTest, EncryptWithAMissingKeyFileFails) {
  Result r = Encrypt(Data(10), keys.KeyPath("Nobody"));
  EXPECT_EQ(r.status, VELM_ERR_GENERAL);
  ASSERT_NE(r.block, nullptr);
  EXPECT_EQ(r.length, 234);
  // Opening the key for an encryption must not create it.
  EXPECT_FALSE(velm_test::FileExists(keys.KeyPath("Nobody")));
}

TEST_F(KeyCipherTest, EncryptWithoutMemoryHandsOutNothingAndKeepsTheKey) {
  std::string path = keys.MakeMaster(1000, 40, 3);
  const Bytes before = velm_test::ReadFile(path);
  // The pointer starts out non-null, so the null found afterwards was put there by the call.
  uint8_t* block = reinterpret_cast<uint8_t*>(&block);
  int32_t length = 0;
  fault::FailAt(1);
  Status s = cipher.Encrypt(Data(25).data(), 25, &block, &length, &File(path));
  fault::FailAt(0);
  EXPECT_EQ(s, VELM_ERR_MEMORY);
  EXPECT_EQ(block, nullptr);
  // The length is already set when the allocation fails, so it says nothing about success; callers
  // must look at the status or the block.
  EXPECT_EQ(length, 249);
  EXPECT_EQ(velm_test::ReadFile(path), before);
}

TEST_F(KeyCipherTest, EncryptRefusesBlocksPastThe32BitRangeBeforeTouchingTheKey) {
  std::string path = keys.MakeMaster(1000, 40, 3);
  const Bytes before = velm_test::ReadFile(path);
  const uint8_t data[1] = {0};  // never read: the length is refused first
  // The first length is the smallest that is refused: INT32_MAX - 223 + 224 is one more than an
  // int32_t can hold. The others would wrap to small or negative sizes if the header were simply
  // added.
  const uint32_t lengths[] = {static_cast<uint32_t>(INT32_MAX) - 223,
                              static_cast<uint32_t>(INT32_MAX), 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t n : lengths) {
    SCOPED_TRACE(n);
    uint8_t* block = reinterpret_cast<uint8_t*>(&block);
    int32_t length = -1;
    EXPECT_EQ(cipher.Encrypt(data, n, &block, &length, &File(path)), VELM_ERR_MEMORY);
    EXPECT_EQ(block, nullptr);
    // Unlike an ordinary allocation failure, which leaves the full length, this refusal sets it to
    // 0 because the true length cannot be expressed.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(fault::Outstanding(), 0);
  }
  EXPECT_EQ(velm_test::ReadFile(path), before);
}

// ---- decryption ------------------------------------------------------------

TEST_F(KeyCipherTest, DecryptRefusesShortBlocksAndTakesAnEmptyOne) {
  std::string path = keys.MakeMaster(100, 5);
  // One byte less than a header. The block is refused before its header is converted, so the
  // caller's bytes stay as they were.
  Bytes tooShort(223, 0);
  Result d = Decrypt(tooShort);
  EXPECT_EQ(d.status, VELM_ERR_FORMAT);
  EXPECT_EQ(d.block, nullptr);
  EXPECT_EQ(d.length, 0);
  EXPECT_EQ(tooShort, Bytes(223, 0));

  Result e = Encrypt(Bytes(), path);
  ASSERT_EQ(e.status, VELM_OK);
  Bytes empty(e.block, e.block + e.length);
  ASSERT_EQ(empty.size(), 224u);
  d = Decrypt(empty);
  EXPECT_EQ(d.status, VELM_OK);
  // An empty layer still yields a block, so a null pointer means failure and not "no data".
  EXPECT_NE(d.block, nullptr);
  EXPECT_EQ(d.length, 0);
}

// A block with the given header (host order) in front of `n` data bytes.
Bytes BlockWith(const KeyHeader& h, std::size_t n) {
  Bytes b = velm_test::HeaderBytes(h);
  // These bytes were never combined with a pad, so tests built on this helper check statuses,
  // lengths and blanking, not the decrypted text.
  Bytes data = Data(n, 99);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct DecryptCase {
  const char* what;
  int32_t keyType, keyNameLength, padPosition;
  bool keyFilePresent;
  Status status;
  bool outputBlock;  // an output block of spaces is handed out
};

TEST_F(KeyCipherTest, DecryptRefusals) {
  KeyPlan key;
  key.name = "DUPONT";
  key.padLength = 100;
  keys.MakeKey(key);
  const DecryptCase cases[] = {
      {"key type other than 1", 2, 6, 0, true, VELM_ERR_KEY_TYPE, false},
      {"key file missing", 1, 6, 0, false, VELM_ERR_NO_KEY_FOR_BLOCK, true},
      {"negative name length names no key", 1, -3, 0, true, VELM_ERR_NO_KEY_FOR_BLOCK, true},
      {"position beyond the pad", 1, 6, 101, true, VELM_ERR_PAD_RANGE, true},
      {"negative position", 1, 6, -1, true, VELM_ERR_PAD_RANGE, true},
      {"position at the pad's end is 0", 1, 6, 100, true, VELM_OK, true},
  };
  for (const DecryptCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPlan s = key;
    // The other name also has six letters, so the name length of 6 in the case still fits and only
    // the missing file causes the refusal.
    if (!c.keyFilePresent) s.name = "ABSENT";
    s.keyType = c.keyType;
    s.keyNameLength = c.keyNameLength;
    s.padPosition = c.padPosition;
    KeyHeader h = velm_test::HeaderFor(s);
    Bytes block = BlockWith(h, 30);
    Result d = Decrypt(block);
    // The key type is checked before an output block exists, so that refusal gives null and length
    // 0. The later ones already have a block, which comes out as 30 spaces. Position 100 in a pad
    // of 100 is accepted and read as 0, as in encryption.
    EXPECT_EQ(d.status, c.status);
    // The caller's header is left in host order.
    EXPECT_EQ(std::memcmp(block.data(), &h, 224), 0);
    if (c.outputBlock) {
      ASSERT_NE(d.block, nullptr);
      EXPECT_EQ(d.length, 30);
      if (c.status != VELM_OK) {
        EXPECT_TRUE(AllSpaces(d.block, 30));
      }
    } else {
      EXPECT_EQ(d.block, nullptr);
      EXPECT_EQ(d.length, 0);
    }
  }
}

TEST_F(KeyCipherTest, DecryptInPlaceLeavesTheDataAtTheBlockStart) {
  velm_test::AllowPadReuse reuse;  // the cases wrap small pads on purpose
  // Lengths across the pad's one-MiB slices: each slice lands 224 bytes
  // before the bytes it was made from, over the previous slice's tail.
  KeyPlan key;
  key.name = "DUPONT";
  key.padLength = 3 * 1024 * 1024;
  std::string path = keys.MakeKey(key);
  // One key serves all four lengths, so its position moves on each time. The last one, 2,621,447
  // bytes, starts at 1,048,577 and passes the end of the 3,145,728-byte pad, so it covers both the
  // slices and the wrap.
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, (std::size_t{5} << 19) + 7}) {
    SCOPED_TRACE(n);
    Result e = Encrypt(Data(n, 7), path);
    ASSERT_EQ(e.status, VELM_OK);
    Bytes block(e.block, e.block + e.length);
    int32_t length = -1;
    ASSERT_EQ(cipher.DecryptInPlace(block.data(), static_cast<uint32_t>(block.size()), &length),
              VELM_OK);
    // The result is 224 bytes shorter than the block, and the caller has to use this length; the
    // buffer itself keeps its size.
    ASSERT_EQ(length, static_cast<int32_t>(n));
    EXPECT_TRUE(Bytes(block.begin(), block.begin() + length) == Data(n, 7));
    // The end of the layer that stays behind the data is wiped.
    EXPECT_TRUE(Bytes(block.begin() + length, block.end()) == Bytes(224, 0));
  }
  // Failures leave spaces in the whole block, header and tail included.
  const struct {
    const char* what;
    int32_t keyType;
    const char* name;
    Status status;
    int32_t length;
  } failures[] = {{"key type other than 1", 2, "DUPONT", VELM_ERR_KEY_TYPE, 0},
                  {"key file missing", 1, "ABSENT", VELM_ERR_NO_KEY_FOR_BLOCK, 30}};
  // The reported length depends on how far the call came: 0 for a wrong key type, 30 once the key
  // is looked for. In both cases all 254 bytes are blanked, so the encrypted input is lost and a
  // caller that wants to retry needs a copy.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    KeyPlan s = key;
    s.name = f.name;
    s.keyType = f.keyType;
    Bytes block = BlockWith(velm_test::HeaderFor(s), 30);
    int32_t length = -1;
    EXPECT_EQ(cipher.DecryptInPlace(block.data(), static_cast<uint32_t>(block.size()), &length),
              f.status);
    EXPECT_EQ(length, f.length);
    EXPECT_TRUE(AllSpaces(block.data(), block.size()));
  }
}

TEST_F(KeyCipherTest, DecryptWithANegativePadLengthIsOutOfRange) {
  KeyPlan key;
  key.name = "NEG";
  key.padLength = -4;
  keys.MakeKey(key);
  // The negative length stands in the key file as well as in the block, so both directions can be
  // tried with one key and must agree on the status.
  Bytes block = BlockWith(velm_test::HeaderFor(key), 10);
  EXPECT_EQ(Decrypt(block).status, VELM_ERR_PAD_RANGE);
  EXPECT_EQ(Encrypt(Data(10), keys.KeyPath("NEG")).status, VELM_ERR_PAD_RANGE);
}

TEST_F(KeyCipherTest, DecryptOfADamagedKeyFileFails) {
  KeyPlan key;
  key.name = "CUT";
  key.padLength = 100;
  key.padBytesOnDisk = 40;
  keys.MakeKey(key);
  // The position is changed after the key file was made, so it reaches the block alone. The 20
  // bytes from 30 run to 49, but the file ends after pad byte 39, and a partial read must not pass
  // as success.
  key.padPosition = 30;
  Bytes block = BlockWith(velm_test::HeaderFor(key), 20);
  EXPECT_EQ(Decrypt(block).status, VELM_ERR_GENERAL);
}

TEST_F(KeyCipherTest, DecryptTakesKeyNameAndYearFromTheBlock) {
  KeyPlan old;
  old.name = "DUPONT";
  old.year = 2008;
  old.padLength = 64;
  std::string oldPath = keys.MakeKey(old);
  // The second argument is the year as it appears in the file's name: 108 is 2008 less 1900. The
  // check makes sure the key lies where a lookup by name and year would find it.
  ASSERT_TRUE(velm_test::FileExists(keys.KeyPath("DUPONT", "108")));
  Result e = Encrypt(Data(50), oldPath);
  ASSERT_EQ(e.status, VELM_OK);
  Bytes block(e.block, e.block + e.length);
  // No path is given here. The key is found from the name and year in the block's header, within
  // the folder set on the environment in SetUp.
  Result d = Decrypt(block);
  ASSERT_EQ(d.status, VELM_OK);
  EXPECT_EQ(Bytes(d.block, d.block + d.length), Data(50));
}

TEST_F(KeyCipherTest, DecryptWithoutMemory) {
  KeyPlan key;
  key.name = "DUPONT";
  key.padLength = 100;
  keys.MakeKey(key);
  // Allocations of Decrypt: the key file object, the output block, the work block.
  const struct {
    long failAt;
    Status status;
    bool output;
  } cases[] = {{1, VELM_ERR_NO_KEY_FOR_BLOCK, true},
               {2, VELM_ERR_MEMORY, false},
               {3, VELM_ERR_MEMORY, true}};
  // A failure to create the key file object looks to the caller like a missing key, not like a
  // lack of memory. The length is 16 in every case, even where no block is handed out, so it
  // cannot serve as a test for success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    Bytes block = BlockWith(velm_test::HeaderFor(key), 16);
    fault::FailAt(c.failAt);
    Result d = Decrypt(block);
    fault::FailAt(0);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.length, 16);
    EXPECT_EQ(d.block != nullptr, c.output);
  }
}

// ---- maker information -------------------------------------------------------

TEST_F(KeyCipherTest, GetMakerInfo) {
  char text[8];
  // The filler leaves no NUL in the buffer, so the string comparison holds only if the call writes
  // its own after the six letters.
  std::memset(text, 'x', sizeof text);
  uint8_t* block = nullptr;
  int32_t number = 0;
  EXPECT_EQ(cipher.GetMakerInfo(nullptr, nullptr, &block, &number, text), VELM_OK);
  Keep(block);
  EXPECT_STREQ(text, "ORVANE");
  ASSERT_NE(block, nullptr);
  // The block is compared by length because it is padded with spaces to 20 characters and is not
  // promised to end in a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 20), "ORVANE              ");
  EXPECT_EQ(number, 10);
}

// ---- the key file lock -------------------------------------------------------

TEST_F(KeyCipherTest, EncryptWaitsForTheKeyFileLockAndDecryptTakesNone) {
  std::string path = keys.MakeMaster(1000, 0, 0);
  // This moves the key to position 40 with a use count of 1, the state the later checks start
  // from, and supplies a layer to decrypt.
  Result first = Encrypt(Data(40), path);
  ASSERT_EQ(first.status, VELM_OK);
  Bytes block(first.block, first.block + first.length);

  DataFile holder;
  holder.Init(&env);
  holder.SetPath(path.c_str());
  ASSERT_EQ(holder.Lock(), VELM_OK);

  // Decryption reads the key while another holds its lock.
  auto decrypted = std::async(std::launch::async, [&] {
    Environment e;
    e.Init(0);
    e.SetKeyFolder(keys.Folder().c_str());
    KeyCipher c;
    c.Init(&e);
    uint8_t* out = nullptr;
    int32_t n = 0;
    Bytes copy = block;
    Status s = c.Decrypt(copy.data(), static_cast<uint32_t>(copy.size()), &out, &n);
    Bytes plain = out != nullptr ? Bytes(out, out + n) : Bytes();
    e.Release(out);
    return std::make_pair(s, plain);
  });
  // The limit is generous because decryption should finish at once; it only keeps the test from
  // hanging if decryption were to wait for the lock.
  bool decryptedWhileLocked =
      decrypted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;

  // Encryption waits until the lock is given up.
  auto encrypted = std::async(std::launch::async, [&] {
    Environment e;
    e.Init(0);
    KeyCipher c;
    c.Init(&e);
    DataFile key;
    key.Init(&e);
    key.SetPath(path.c_str());
    uint8_t* out = nullptr;
    int32_t n = 0;
    Bytes data = Data(60);
    Status s = c.Encrypt(data.data(), 60, &out, &n, &key);
    e.Release(out);
    return s;
  });
  // Here the time is expected to run out. A slow machine cannot turn that into a false failure,
  // since an encryption that has not started yet also counts as not ready.
  bool encryptedWhileLocked =
      encrypted.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  // This must stay an EXPECT. An ASSERT would return while the lock is held, and the future from
  // std::async waits for its thread when destroyed, which happens before holder goes away.
  EXPECT_EQ(velm_test::ReadKeyHeader(path).padPosition, 40);
  // The lock has to be given up before encrypted.get(), which would otherwise wait for an
  // encryption that is itself waiting for this lock.
  holder.Unlock();

  EXPECT_TRUE(decryptedWhileLocked) << "decryption must not wait for the key file lock";
  auto plain = decrypted.get();
  EXPECT_EQ(plain.first, VELM_OK);
  EXPECT_EQ(plain.second, Data(40));
  EXPECT_FALSE(encryptedWhileLocked) << "encryption advanced a key file locked by another";
  EXPECT_EQ(encrypted.get(), VELM_OK);
  KeyHeader after = velm_test::ReadKeyHeader(path);
  // The waiting encryption used the state it found after the first one: 40 + 60 = 100 and a second
  // use. Decryption added nothing to either number.
  EXPECT_EQ(after.padPosition, 100);
  EXPECT_EQ(after.useCount, 2);
}

}  // namespace
}  // namespace velm
