// Bundles built from any entries: the written length, every entry back with
// its name, header and bytes, and a written bundle cut short at any point.
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_target.h"
#include "bundle/pj_archive.h"
#include "services/alloc.h"

// Helpers live in a namespace of their own: the unit tests build every
// target into one program.
namespace bundle_roundtrip_fuzz {

// Turns the fuzz input into a stream of values. Once the input is used up, Byte gives 0 and Text
// stops early, so an input of any length, even an empty one, describes a complete bundle and no
// caller has to check for the end.
struct Reader {
  const uint8_t* p;
  std::size_t left;
  uint32_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  uint32_t Word() { return Byte() << 24 | Byte() << 16 | Byte() << 8 | Byte(); }
  // Returns at most n characters, fewer when the input ends first. A NUL becomes 'x' because the
  // strings are later passed on as c_str() while the checks count size(): an embedded NUL would
  // make the two disagree.
  std::string Text(std::size_t n) {
    std::string t;
    while (n-- > 0 && left > 0) {
      char c = static_cast<char>(Byte());
      t.push_back(c == '\0' ? 'x' : c);
    }
    return t;
  }
};

// What was put into the bundle, kept by the target so that the reloaded entry can be compared with
// it.
struct Entry {
  velm::PjEntryHeader header;
  std::string name;
  std::vector<uint8_t> bytes;
};

// Compares field by field, so a field added to the header goes unchecked until it is listed here
// too.
bool SameHeader(const velm::PjEntryHeader& a, const velm::PjEntryHeader& b) {
  return a.field00 == b.field00 && a.field02 == b.field02 && a.field04 == b.field04 &&
         a.field08 == b.field08 && a.field12 == b.field12 && a.field14 == b.field14 &&
         a.field16 == b.field16 && a.field20 == b.field20 && a.typeCode == b.typeCode &&
         a.creatorCode == b.creatorCode && a.field32 == b.field32 && a.field36 == b.field36 &&
         a.dataLength == b.dataLength && a.field44 == b.field44;
}

}  // namespace bundle_roundtrip_fuzz

VELM_FUZZ_TARGET(bundle_roundtrip) {
  using namespace bundle_roundtrip_fuzz;
  Reader in{data, size};
  velm::Environment env;
  env.Init(0);

  // Read first although it is used last: the entry loop may consume all the input that is left.
  // Moving any of these reads changes what existing corpus inputs mean.
  const uint32_t cutAt = in.Word();
  const std::string comment = in.Text(in.Byte() % 40);
  // Up to 79 characters, so that names beyond the 63 that come back are tried as well.
  const std::string name = in.Text(in.Byte() % 80);
  std::vector<Entry> entries;
  // Each round takes at least one byte, so the loop ends; an input that stops inside an entry
  // leaves its remaining fields 0 and its texts short.
  while (in.left > 0 && entries.size() < 24) {
    Entry e;
    velm::PjEntryHeader& h = e.header;
    h.field00 = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
    h.field02 = static_cast<int16_t>(in.Byte());
    h.field04 = static_cast<int16_t>(in.Byte() << 8);
    h.field08 = static_cast<int32_t>(in.Word());
    h.field12 = static_cast<int16_t>(in.Byte());
    h.field14 = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
    h.field16 = static_cast<int16_t>(in.Byte());
    h.field20 = static_cast<int32_t>(in.Word());
    h.typeCode = in.Word();
    h.creatorCode = in.Word();
    h.field32 = static_cast<int32_t>(in.Word());
    h.field36 = static_cast<int32_t>(in.Byte());
    h.field44 = static_cast<int32_t>(in.Word());
    e.name = in.Text(in.Byte() % 48);
    std::size_t n = (in.Byte() << 8 | in.Byte()) % 1500;
    while (n-- > 0 && in.left > 0) e.bytes.push_back(static_cast<uint8_t>(in.Byte()));
    // Taken from the bytes really read, which can be fewer than the length drawn above.
    h.dataLength = static_cast<int32_t>(e.bytes.size());
    entries.push_back(std::move(e));
  }

  velm::PjArchive* out = velm::NewObject<velm::PjArchive>();
  VELM_FUZZ_CHECK(out != nullptr);
  out->Init(&env, 2);
  VELM_FUZZ_CHECK(out->SetComment(comment.c_str()) == static_cast<int32_t>(comment.size()) + 1);
  out->SetName(name.c_str());
  for (const Entry& e : entries) {
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(e.bytes.size()));
    VELM_FUZZ_CHECK(block != nullptr);
    // An empty vector may give a null data(), which memcpy must not receive even for a length of
    // 0.
    if (!e.bytes.empty()) std::memcpy(block, e.bytes.data(), e.bytes.size());
    VELM_FUZZ_CHECK(out->AddEntry(&e.header, block, static_cast<int32_t>(e.bytes.size()),
                                  e.name.c_str()) == VELM_OK);
  }
  uint8_t* written = nullptr;
  int32_t length = -1;
  VELM_FUZZ_CHECK(out->WriteStruct(&written, &length) == VELM_OK);
  // A comment of 5 characters and one entry with a 3-character name and 10 bytes give 88 + 5 + 52
  // + 3 + 10 = 158.
  std::size_t expected = 88 + comment.size();
  for (const Entry& e : entries) expected += 52 + e.name.size() + e.bytes.size();
  VELM_FUZZ_CHECK(static_cast<std::size_t>(length) == expected);
  // The written block is used long after this archive is gone; it is released separately at the
  // end.
  out->FreeEntries();
  velm::DeleteObject(out);

  velm::PjArchive* back = velm::NewObject<velm::PjArchive>();
  VELM_FUZZ_CHECK(back != nullptr);
  back->Reset(&env);
  VELM_FUZZ_CHECK(back->LoadStruct(written, length) == VELM_OK);
  VELM_FUZZ_CHECK(back->Mode() == velm::kPjModeStored);
  VELM_FUZZ_CHECK(back->CountEntries() == static_cast<int32_t>(entries.size()));
  VELM_FUZZ_CHECK(comment == back->Comment());
  VELM_FUZZ_CHECK(name.substr(0, 63) == back->Name());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    int32_t k = static_cast<int32_t>(i);
    uint8_t* bytes = nullptr;
    int32_t n = -1;
    VELM_FUZZ_CHECK(back->GetEntry(k, &bytes, &n) == VELM_OK);
    VELM_FUZZ_CHECK(entries[i].name == back->EntryName(k));
    VELM_FUZZ_CHECK(SameHeader(entries[i].header, back->EntryHeader(k)));
    VELM_FUZZ_CHECK(std::vector<uint8_t>(bytes, bytes + n) == entries[i].bytes);
  }
  back->FreeEntries();
  // The archive is loaded a second time below, so the counts checked there must come from the cut
  // block alone.
  back->Reset(&env);

  // A bundle cut short either loads whole (the cut fell in the terminator),
  // loads as no bundle (72 bytes or fewer), or is refused without entries.
  int32_t cut = static_cast<int32_t>(cutAt % static_cast<uint32_t>(length + 1));
  // The cut ranges from 0 to the full length. A copy of exactly that size lets a memory checker
  // notice reads past the cut, which the longer original would hide.
  std::vector<uint8_t> shortened(written, written + cut);
  velm::Status s = back->LoadStruct(shortened.data(), cut);
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_FORMAT);
  if (s == VELM_ERR_FORMAT) VELM_FUZZ_CHECK(back->CountEntries() == 0);
  // With the 158-byte bundle above, a cut of 154 to 158 may load its entry, one of 72 or less may
  // load as empty, and one of 100 can only be VELM_ERR_FORMAT.
  if (s == VELM_OK && back->CountEntries() > 0)
    VELM_FUZZ_CHECK(back->CountEntries() == static_cast<int32_t>(entries.size()) &&
                    cut >= length - 4);
  if (s == VELM_OK && back->CountEntries() == 0)
    VELM_FUZZ_CHECK(cut <= velm::kPjMagicWindow || entries.empty());
  back->FreeEntries();
  velm::DeleteObject(back);
  env.DisposePtr(&written, 0);
}
