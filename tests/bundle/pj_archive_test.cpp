// The bundle object: the bytes it writes, the blocks it accepts and refuses
// when reading, its limits and the ownership of entry blocks.
#include "bundle/pj_archive.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "bundle_helpers.h"
#include "services/alloc.h"

namespace velm {
namespace {

using velm_test::Archive;
using velm_test::Bytes;
using velm_test::PutBe32;
using velm_test::PutText;
using velm_test::SetBe32;

// Every test works on a real Environment and on counted allocations, so it can check both the
// bytes and who holds which block. With no comment, a bundle lays out as magic at 0, mode at 8, a
// 64-byte name at 12, comment length at 76, entry count at 80 and entries from 84. Many tests
// below patch or compare at those offsets, and a comment of n bytes moves everything after 80 by
// n.
class PjArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    env.Init(0);
  }
  void TearDown() override { fault::Reset(); }

  // Loads `block` into a fresh archive; the status, with the archive kept.
  Status Load(Archive& a, const Bytes& block) {
    return a->LoadStruct(block.data(), static_cast<int32_t>(block.size()));
  }

  // The 88 bytes of an empty bundle named USER01, built by hand.
  static Bytes EmptyUser01(uint32_t mode = 1) {
    // The size adds up as 8 magic, 4 mode, 64 name (6 letters and 58 zeros) and three 4-byte
    // numbers, 88 in all.
    Bytes b;
    PutText(b, "VELM-200");
    PutBe32(b, mode);
    PutText(b, "USER01");
    b.resize(b.size() + 58, 0);
    PutBe32(b, 0);  // comment length
    PutBe32(b, 0);  // entry count
    PutBe32(b, 0);  // terminator
    return b;
  }

  // A two-entry bundle made by the writer.
  Bytes TwoEntries() {
    Archive a(&env);
    a->SetName("USER01");
    EXPECT_EQ(a.Add("a.txt", "abc"), VELM_OK);
    // The length is passed explicitly because the data starts with a NUL; built from the bare
    // literal, the string would be empty. The eight bytes are 0, 1, 2, a space and "data".
    EXPECT_EQ(a.Add("b.pdf", std::string("\0\1\2 data", 8)), VELM_OK);
    return a.Write();
  }

  // Archives are locals of the test bodies and hold a pointer to this object, which outlives them
  // as a fixture member.
  Environment env;
};

TEST_F(PjArchiveTest, EmptyBundleIs88BytesAndReadsAsNoEntries) {
  Archive a(&env);
  // SetName and GetName both count the terminating NUL, so six letters answer 7.
  EXPECT_EQ(a->SetName("USER01"), 7);
  char name[64];
  EXPECT_EQ(a->GetName(name), 7);
  EXPECT_STREQ(name, "USER01");
  Bytes written = a.Write();
  EXPECT_EQ(written, EmptyUser01());
  EXPECT_EQ(written.size(), 88u);

  Archive b(&env);
  EXPECT_EQ(Load(b, written), VELM_OK);
  EXPECT_EQ(b->CountEntries(), 0);
  EXPECT_STREQ(b->Name(), "USER01");
  EXPECT_EQ(b->Mode(), 1);
}

TEST_F(PjArchiveTest, AfterResetTheNameFieldIsZero) {
  Archive a(&env);
  a->SetName("SOMEONE");
  a->SetComment("note");
  EXPECT_EQ(a.Add("x", "y"), VELM_OK);
  // The entry is given back before Reset, so this test says nothing about what Reset does with
  // entries still held.
  a->FreeEntries();
  EXPECT_EQ(a->Reset(&env), VELM_OK);
  EXPECT_EQ(a->CountEntries(), 0);
  Bytes written = a.Write();
  ASSERT_EQ(written.size(), 88u);
  // The whole 64-byte field is compared, not just its first byte, so letters left over from the
  // longer old name would show. The size of 88 above likewise proves the four-letter comment gone.
  EXPECT_EQ(Bytes(written.begin() + 12, written.begin() + 76), Bytes(64, 0));
}

// The size is the 88 bytes of the empty bundle plus a 48-byte entry header, a 4-byte name length,
// 5 name bytes and 3 data bytes, 148 in total.
TEST_F(PjArchiveTest, OneEntryIs148BytesLaidOutByHand) {
  Archive a(&env);
  a->SetName("USER01");
  ASSERT_EQ(a.Add("a.txt", "abc"), VELM_OK);
  Bytes expected = EmptyUser01();
  // Cutting at 80 drops the zero count and the terminator of the empty bundle; both are appended
  // again around the entry.
  expected.resize(80);   // through the comment length, which stays 0
  PutBe32(expected, 1);  // entry count
  Bytes header(48, 0);
  // Bytes 24 to 31 are the type and creator codes, four question marks each. Apart from them and
  // dataLength at 40, the header of an entry added through the helper is zero.
  std::memset(&header[24], 0x3F, 8);
  SetBe32(header, 40, 3);
  expected.insert(expected.end(), header.begin(), header.end());
  PutBe32(expected, 5);
  PutText(expected, "a.txtabc");
  PutBe32(expected, 0);
  Bytes written = a.Write();
  EXPECT_EQ(written.size(), 148u);
  EXPECT_EQ(written, expected);
}

TEST_F(PjArchiveTest, CommentSitsBetweenItsLengthAndTheCount) {
  Archive a(&env);
  EXPECT_EQ(a->SetComment("xyz"), 4);
  Bytes written = a.Write();
  // Only the three letters are written, without the NUL that SetComment counted in its 4, so the
  // bundle is 88 + 3 bytes and the entry count moves from 80 to 83.
  ASSERT_EQ(written.size(), 91u);
  EXPECT_EQ(Bytes(written.begin() + 76, written.begin() + 87),
            Bytes({0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 0}));
  Archive b(&env);
  EXPECT_EQ(Load(b, written), VELM_OK);
  EXPECT_STREQ(b->Comment(), "xyz");
}

TEST_F(PjArchiveTest, InitWithModeTwoStillStores) {
  Archive a(&env);
  // Asking Init for mode 2 leaves mode 1. Only loading a block whose mode field holds 2 gives an
  // archive in mode 2, which is how the later mode 2 tests get theirs.
  a->Init(&env, 2);
  EXPECT_EQ(a->Mode(), 1);
  EXPECT_EQ(a.Add("a.txt", "abc"), VELM_OK);
  Bytes written = a.Write();
  EXPECT_EQ(Bytes(written.begin() + 8, written.begin() + 12), Bytes({0, 0, 0, 1}));
}

// Nearly every byte of the header has its own value, so a swapped, shifted or dropped byte changes
// the comparison. The gaps are bytes 6 to 7 and 18 to 19.
TEST_F(PjArchiveTest, EntryHeaderFieldsAreBigEndianAroundTwoGaps) {
  PjEntryHeader h;
  h.field00 = 0x0102;
  h.field02 = 0x0304;
  h.field04 = 0x0506;
  h.field08 = 0x0708090A;
  h.field12 = 0x0B0C;
  h.field14 = 0x0D0E;
  h.field16 = 0x0F10;
  h.field20 = 0x11121314;
  h.typeCode = 0x54455854;     // "TEXT"
  h.creatorCode = 0x52454144;  // "READ"
  h.field32 = 0x15161718;
  h.field36 = 0x191A1B1C;
  h.dataLength = 0x1D1E1F20;
  h.field44 = 0x21222324;
  Archive a(&env);
  PjEntryHeader copy = h;
  // Swapping works in place and comes before writing; on reading, the order is reversed, read
  // first and then swap. The copy keeps h in host order for the final comparison.
  a->SwapEntryHeader(&copy);
  uint8_t wire[48];
  // The filler makes the gaps meaningful: they come out as zero only if the writer stores zeros
  // there.
  std::memset(wire, 0xEE, sizeof wire);
  a->WriteEntryHeader(&copy, wire);
  const uint8_t expected[48] = {1,    2,    3,    4,    5,    6,    0,    0,    7,    8,
                                9,    10,   11,   12,   13,   14,   15,   16,   0,    0,
                                0x11, 0x12, 0x13, 0x14, 'T',  'E',  'X',  'T',  'R',  'E',
                                'A',  'D',  0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                                0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24};
  EXPECT_EQ(std::memcmp(wire, expected, 48), 0);

  // Any value in a gap is skipped on reading.
  wire[6] = wire[7] = wire[18] = wire[19] = 0x99;
  PjEntryHeader back;
  a->ReadEntryHeader(wire, &back);
  a->SwapEntryHeader(&back);
  EXPECT_TRUE(velm_test::SameHeader(back, h));
}

TEST_F(PjArchiveTest, WriteThenLoadGivesTheSameEntriesInOrder) {
  Archive a(&env);
  a->SetName("USER01");
  a->SetComment("two files");
  // The altered fields take negative, large and unusual values, so that a field lost or narrowed
  // on the way through the bundle cannot pass as a default.
  PjEntryHeader odd = Archive::UsualHeader(4);
  odd.field00 = -7;
  odd.field08 = 123456;
  odd.field16 = 0x7FFF;
  odd.typeCode = 0x41424344;
  odd.field44 = -1;
  uint8_t* block = env.NewPtr(4);
  const uint8_t data[] = {0x00, 0xFF, 0x00, 0x01};
  std::memcpy(block, data, sizeof data);
  // An entry added with VELM_OK takes the block over, so the test does not release it. After a
  // refusal the block stays with the caller, as the tests further down show.
  ASSERT_EQ(a->AddEntry(&odd, block, 4, "first.bin"), VELM_OK);
  ASSERT_EQ(a.Add("second.txt", "hello"), VELM_OK);
  ASSERT_EQ(a.Add("empty", ""), VELM_OK);
  Bytes written = a.Write();
  // The writer's own headers stay in host order: a second write is identical.
  EXPECT_EQ(a.Write(), written);

  Archive b(&env);
  ASSERT_EQ(Load(b, written), VELM_OK);
  ASSERT_EQ(b->CountEntries(), 3);
  EXPECT_EQ(b->Mode(), 1);
  EXPECT_STREQ(b->Name(), "USER01");
  EXPECT_STREQ(b->Comment(), "two files");
  const char* names[] = {"first.bin", "second.txt", "empty"};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(b->EntryName(i), names[i]);
    EXPECT_TRUE(velm_test::SameHeader(b->EntryHeader(i), a->EntryHeader(i))) << i;
    EXPECT_EQ(b.Data(i), a.Data(i)) << i;
  }
  EXPECT_EQ(b.Data(0), std::string("\0\xff\0\x01", 4));
  EXPECT_EQ(b->EntryHeader(0).typeCode, 0x41424344u);
}

// With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. Both outs
// start with recognisable values to prove that a refused call writes neither, and the last call
// shows that index 1 still works.
TEST_F(PjArchiveTest, GetEntryOutOfRangeLeavesTheOuts) {
  Archive a(&env);
  a.Add("a", "1");
  a.Add("b", "22");
  uint8_t sentinel = 0;
  for (int32_t n : {2, -1, INT32_MIN}) {
    uint8_t* d = &sentinel;
    int32_t size = 77;
    EXPECT_EQ(a->GetEntry(n, &d, &size), VELM_ERR_GENERAL) << n;
    EXPECT_EQ(d, &sentinel);
    EXPECT_EQ(size, 77);
  }
  uint8_t* d = nullptr;
  int32_t size = 0;
  EXPECT_EQ(a->GetEntry(1, &d, &size), VELM_OK);
  EXPECT_EQ(size, 2);
}

TEST_F(PjArchiveTest, MagicIsLookedForInTheFirst72Bytes) {
  Bytes bundle = TwoEntries();
  const struct {
    std::size_t prefix;
    int32_t entries;
  } cases[] = {{0, 2}, {10, 2}, {64, 2}, {65, 0}};
  for (const auto& c : cases) {
    // The filler is also the first letter of the magic, so the search must recover from false
    // starts right up to the real one.
    Bytes block(c.prefix, 'V');  // no magic in the prefix itself
    block.insert(block.end(), bundle.begin(), bundle.end());
    Archive a(&env);
    EXPECT_EQ(Load(a, block), VELM_OK) << c.prefix;
    ASSERT_EQ(a->CountEntries(), c.entries) << c.prefix;
    if (c.entries == 2) {
      // Reading the second entry correctly shows that all offsets count from where the magic was
      // found, not from the start of the block.
      EXPECT_STREQ(a->EntryName(1), "b.pdf");
      EXPECT_EQ(a.Data(1), std::string("\0\1\2 data", 8));
    }
  }
}

TEST_F(PjArchiveTest, BlocksOf72BytesHoldNoBundleButOf73AreRead) {
  // Mode 5 at offset 8: whether it was read shows in the object's mode.
  Bytes block = EmptyUser01(5);
  Bytes b72(block.begin(), block.begin() + 72);
  Archive a(&env);
  EXPECT_EQ(Load(a, b72), VELM_OK);
  EXPECT_EQ(a->Mode(), 1);
  // 73 bytes are read, and end inside the name field: a cut-short bundle.
  Bytes b73(block.begin(), block.begin() + 73);
  Archive b(&env);
  EXPECT_EQ(Load(b, b73), VELM_ERR_FORMAT);
  // The mode is stored before the name field is found too short, so a refused load can still
  // change the object's mode.
  EXPECT_EQ(b->Mode(), 5);
  EXPECT_EQ(b->CountEntries(), 0);
}

TEST_F(PjArchiveTest, CommentLengthOf10000MeansNoEntries) {
  Bytes bundle = TwoEntries();
  // A comment may have at most 9,999 bytes, since its field keeps a NUL. A length of 10,000 ends
  // the load quietly, with the name already read, whereas a negative length is refused as
  // malformed.
  SetBe32(bundle, 76, 10000);
  Archive a(&env);
  EXPECT_EQ(Load(a, bundle), VELM_OK);
  EXPECT_EQ(a->CountEntries(), 0);
  EXPECT_STREQ(a->Name(), "USER01");
}

TEST_F(PjArchiveTest, CountOfZeroOrLessMeansNoEntries) {
  // The count is taken as signed: 0xFFFFFFFF is -1 and 0x80000000 is the smallest 32-bit number.
  // These load as empty bundles, while a count above 1,000 is an error.
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    Bytes bundle = TwoEntries();
    SetBe32(bundle, 80, count);
    Archive a(&env);
    EXPECT_EQ(Load(a, bundle), VELM_OK) << count;
    EXPECT_EQ(a->CountEntries(), 0) << count;
  }
}

// In mode 2 the entries are loaded with their bytes as stored, and the status alone tells the
// caller that they are compressed. Without entries there is nothing to report and the answer is
// VELM_OK.
TEST_F(PjArchiveTest, ModeTwoLoadsEntriesAndAnswers16OtherModesReadAsOne) {
  const struct {
    uint32_t mode;
    bool withEntries;
    Status status;
    int32_t entries;
  } cases[] = {{2, true, VELM_ERR_COMPRESSION, 2},
               {2, false, VELM_OK, 0},
               {5, true, VELM_OK, 2},
               {0, true, VELM_OK, 2},
               {0xFFFFFFFFu, true, VELM_OK, 2}};
  for (const auto& c : cases) {
    Bytes bundle = c.withEntries ? TwoEntries() : EmptyUser01();
    SetBe32(bundle, 8, c.mode);
    Archive a(&env);
    EXPECT_EQ(Load(a, bundle), c.status) << c.mode;
    EXPECT_EQ(a->Mode(), static_cast<int32_t>(c.mode));
    ASSERT_EQ(a->CountEntries(), c.entries) << c.mode;
    if (c.entries == 2) {
      EXPECT_EQ(a.Data(0), "abc");
    }
  }
}

TEST_F(PjArchiveTest, EveryCutShortBundleIsRefusedAndKeepsNothing) {
  Bytes bundle = TwoEntries();
  // Without the terminator every entry is still whole; anything shorter cuts
  // a field.
  for (std::size_t length = 73; length < bundle.size() - 4; ++length) {
    Bytes cut(bundle.begin(), bundle.begin() + length);
    // The count is taken before the archive is made, so the archive itself accounts for the 1
    // expected below.
    long before = fault::Outstanding();
    Archive a(&env);
    EXPECT_EQ(Load(a, cut), VELM_ERR_FORMAT) << length;
    EXPECT_EQ(a->CountEntries(), 0) << length;
    a->FreeEntries();
    // Only the archive object itself is still held.
    EXPECT_EQ(fault::Outstanding() - before, 1) << length;
  }
  Bytes noTerminator(bundle.begin(), bundle.end() - 4);
  Archive a(&env);
  EXPECT_EQ(Load(a, noTerminator), VELM_OK);
  EXPECT_EQ(a->CountEntries(), 2);
}

TEST_F(PjArchiveTest, MalformedFieldsAreRefused) {
  // Offsets in TwoEntries(): count at 80, first entry at 84 (its dataLength at
  // 124, its name length at 132), second entry at 144.
  const struct {
    const char* what;
    std::size_t at;
    uint32_t value;
  } cases[] = {
      {"count above 1,000", 80, 1001},
      {"count far above", 80, 0x7FFFFFFF},
      {"count above the entries present", 80, 3},
      {"negative comment length", 76, 0xFFFFFFFF},
      {"negative dataLength", 124, 0xFFFFFFFF},
      {"huge dataLength", 124, 0x7FFFFFFF},
      {"dataLength one too many", 124, 4},
      {"negative name length", 132, 0xFFFFFFFE},
      {"huge name length", 132, 0x7FFFFFF0},
      {"second entry's negative dataLength", 144 + 40, 0x80000000},
  };
  // For example, a first dataLength of 4 moves the second entry from 144 to 145. Its dataLength is
  // then read at 185 as 00 00 08 00, or 2048, far more than the block has left. A count of 3 fails
  // at 209, where only the 4-byte terminator remains.
  for (const auto& c : cases) {
    Bytes bundle = TwoEntries();
    SetBe32(bundle, c.at, c.value);
    long before = fault::Outstanding();
    Archive a(&env);
    EXPECT_EQ(Load(a, bundle), VELM_ERR_FORMAT) << c.what;
    EXPECT_EQ(a->CountEntries(), 0) << c.what;
    EXPECT_EQ(fault::Outstanding() - before, 1) << c.what;
  }
}

TEST_F(PjArchiveTest, LoadStructOutOfMemoryKeepsCompletedEntries) {
  Bytes bundle = TwoEntries();
  // Allocations while loading: name and data of entry 0, name and data of
  // entry 1.
  const struct {
    long failAt;
    int32_t kept;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}};
  for (const auto& c : cases) {
    Archive a(&env);
    // Here the archive already exists, so the difference counts entry blocks alone: two for each
    // kept entry. With failAt 2 or 4 the name had been obtained before its data failed, and it
    // must be given back.
    long before = fault::Outstanding();
    fault::FailAt(c.failAt);
    Status s = Load(a, bundle);
    fault::FailAt(0);
    EXPECT_EQ(s, VELM_ERR_MEMORY) << c.failAt;
    EXPECT_EQ(a->CountEntries(), c.kept) << c.failAt;
    EXPECT_EQ(fault::Outstanding() - before, 2 * c.kept) << c.failAt;
    a->FreeEntries();
    EXPECT_EQ(fault::Outstanding(), before) << c.failAt;
  }
}

TEST_F(PjArchiveTest, TablesHold1000EntriesAndTheNextIsRefused) {
  Archive a(&env);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.Add("f" + std::to_string(i), "x"), VELM_OK) << i;
  uint8_t* block = env.NewPtr(1);
  // Counting after the data block was obtained means that equality below proves two things: no
  // name block was left behind, and the data block was not released by the refused call.
  long before = fault::Outstanding();
  PjEntryHeader h = Archive::UsualHeader(1);
  EXPECT_EQ(a->AddEntry(&h, block, 1, "one too many"), VELM_ERR_MEMORY);
  EXPECT_EQ(a->CountEntries(), 1000);
  EXPECT_EQ(fault::Outstanding(), before);  // nothing obtained, block still ours
  env.Release(block);

  Bytes written = a.Write();
  Archive b(&env);
  ASSERT_EQ(Load(b, written), VELM_OK);
  ASSERT_EQ(b->CountEntries(), 1000);
  EXPECT_STREQ(b->EntryName(999), "f999");
}

TEST_F(PjArchiveTest, AddEntryWithoutANameBlockAddsNothing) {
  Archive a(&env);
  uint8_t* block = env.NewPtr(3);
  PjEntryHeader h = Archive::UsualHeader(3);
  // The data block exists before the failure is armed, so the allocation that fails is the one for
  // the name.
  fault::FailAt(1);
  EXPECT_EQ(a->AddEntry(&h, block, 3, "a.txt"), VELM_ERR_MEMORY);
  fault::FailAt(0);
  EXPECT_EQ(a->CountEntries(), 0);
  env.Release(block);
}

TEST_F(PjArchiveTest, WriteStructWithoutABlockAnswers7) {
  Archive a(&env);
  a.Add("a.txt", "abc");
  // Any non-null start value will do; it shows that the failed call sets the pointer to null.
  uint8_t* block = reinterpret_cast<uint8_t*>(&a);
  int32_t length = 55;
  fault::FailAt(1);
  EXPECT_EQ(a->WriteStruct(&block, &length), VELM_ERR_MEMORY);
  fault::FailAt(0);
  EXPECT_EQ(block, nullptr);
}

TEST_F(PjArchiveTest, BundleLongerThan32BitsIsRefusedBeforeAnythingIsCopied) {
  // Two entries claiming 1.5 GB each; the writer must not wrap its length.
  Archive a(&env);
  // Each length fits in an int32_t, but together they make 3,000,000,000, above the limit of
  // 2,147,483,647. The blocks really hold one byte each, so copying before the length check would
  // read far outside them.
  PjEntryHeader h = Archive::UsualHeader(1500000000);
  for (const char* name : {"big1", "big2"}) {
    uint8_t* block = env.NewPtr(1);
    ASSERT_EQ(a->AddEntry(&h, block, 1500000000, name), VELM_OK);
  }
  uint8_t* block = nullptr;
  int32_t length = 0;
  EXPECT_EQ(a->WriteStruct(&block, &length), VELM_ERR_MEMORY);
  EXPECT_EQ(block, nullptr);
}

TEST_F(PjArchiveTest, ModeTwoEntryHasNoDataAndIsWrittenEmpty) {
  Bytes bundle = EmptyUser01(2);
  Archive a(&env);
  ASSERT_EQ(Load(a, bundle), VELM_OK);
  ASSERT_EQ(a->Mode(), 2);
  long before = fault::Outstanding();
  // This refusal differs from the others: the entry is recorded under its name, but without data.
  // The caller therefore still owns the block although the count has grown.
  EXPECT_EQ(a.Add("c.txt", "abc"), VELM_ERR_COMPRESSION);  // helper releases the block
  EXPECT_EQ(a->CountEntries(), 1);
  uint8_t* d = reinterpret_cast<uint8_t*>(&a);
  int32_t size = -1;
  EXPECT_EQ(a->GetEntry(0, &d, &size), VELM_OK);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(fault::Outstanding() - before, 1);  // the name block only
  Bytes written = a.Write();
  ASSERT_EQ(written.size(), 88u + 52 + 5);
  // This is the entry's dataLength, at 84 + 40. It is written as 0 to match the missing data,
  // although three bytes were offered.
  EXPECT_EQ(Bytes(written.begin() + 84 + 40, written.begin() + 84 + 44), Bytes({0, 0, 0, 0}));
}

TEST_F(PjArchiveTest, NameAndCommentKeepWhatFitsTheirFields) {
  Archive a(&env);
  std::string longName(100, 'N');
  // The result counts what was kept plus the NUL: 63 + 1 for the name and 9,999 + 1 for the
  // comment. The longest comment that can be set is thus also the longest that loads.
  EXPECT_EQ(a->SetName(longName.c_str()), 64);
  char name[256];
  EXPECT_EQ(a->GetName(name), 64);
  EXPECT_EQ(std::string(name), std::string(63, 'N'));
  std::string longComment(12000, 'c');
  EXPECT_EQ(a->SetComment(longComment.c_str()), 10000);
  EXPECT_EQ(std::strlen(a->Comment()), 9999u);
  Bytes written = a.Write();
  EXPECT_EQ(written.size(), 88u + 9999);
  EXPECT_EQ(written[75], 0);  // the name field keeps its NUL
  Archive b(&env);
  ASSERT_EQ(Load(b, written), VELM_OK);
  EXPECT_EQ(std::strlen(b->Comment()), 9999u);
  EXPECT_EQ(std::string(b->Name()), std::string(63, 'N'));
}

TEST_F(PjArchiveTest, NameFieldWithoutNulIsCutWhenRead) {
  Bytes bundle = EmptyUser01();
  // All 64 bytes are filled, leaving no room for a NUL. Reading gives up the last letter for one,
  // so 63 remain and GetName answers 64.
  std::memset(&bundle[12], 'Z', 64);
  Archive a(&env);
  ASSERT_EQ(Load(a, bundle), VELM_OK);
  char name[256];
  EXPECT_EQ(a->GetName(name), 64);
  EXPECT_EQ(std::string(name), std::string(63, 'Z'));
}

}  // namespace
}  // namespace velm
