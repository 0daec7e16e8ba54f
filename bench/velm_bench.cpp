// Throughput of the hot paths (pad layer, armour, canonical text, the exported
// calls) at 1 KiB, 1 MiB and 64 MiB, each beside a memcpy of as many bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cipher/key_cipher.h"
#include "cipher/poly1305.h"
#include "contention.h"
#include "formats/bin_ascii_codec.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "velmorix.h"

namespace {

using velm_bench::KeyFolder;

// Opened once in main before the benchmarks run and closed after them. The benchmarks that encrypt
// share these two key files, so each of them rewinds before its first encryption instead of
// relying on where the previous one stopped.
KeyFolder g_keys;
constexpr char kTo[] = "dupont@example.org";

struct Size {
  const char* label;
  std::size_t bytes;
};
// A label ends the benchmark's name and bytes goes to its function, so "memcpy/1MiB" copies
// 1048576 bytes a round.
constexpr Size kSizes[] = {{"1KiB", 1u << 10}, {"1MiB", 1u << 20}, {"64MiB", 64u << 20}};

// Pad bytes one encryption may take of each key: the data, the header of the
// inner layer, and a recipient block's worth for the text calls.
uint32_t PadNeed(std::size_t n) {
  // For 1 KiB this is 1024 + 448 + 256 = 1728 bytes; for 64 MiB it is 67109568, which fits the 64
  // MiB + 1 KiB (67109888) that the usage text asks of a pad. It is an allowance, not a reading of
  // the key's position.
  return static_cast<uint32_t>(n) + velm_bench::kTwoHeaders + 256;
}

// Keeps every timed encryption clear of the end of both pads: the keys are
// rewound, untimed, only when the next encryption would wrap.
class PadRoom {
 public:
  // The need is fixed for the life of the object, so one PadRoom serves one data size. room_
  // starts at 0, which makes the first Next rewind by itself if Start was not called.
  PadRoom(benchmark::State& state, std::size_t n) : state_(state), need_(PadNeed(n)) {}
  bool Next() {
    // One encryption that needs more than a whole pad cannot be helped by a rewind; the caller
    // skips the benchmark on false.
    if (need_ > static_cast<uint64_t>(g_keys.PadLength())) return false;
    // With the default pad of 167772160 bytes and 64 MiB of data, two encryptions take 134219136.
    // A third would reach 201328704, so it is preceded by a rewind.
    if (taken_ + need_ > room_) {
      // The rewind works on the key files and would spoil the figure of the round it falls in.
      // Timing resumes before the result is looked at, so the timer is running again on both ways
      // out.
      state_.PauseTiming();
      bool ok = g_keys.Rewind();
      state_.ResumeTiming();
      if (!ok) return false;
      taken_ = 0;
      room_ = static_cast<uint64_t>(g_keys.PadLength());
    }
    // Booked before the encryption runs, so the caller may make one encryption for each call that
    // returns true, and no more.
    taken_ += need_;
    return true;
  }
  // Called once before the loop: from a rewound state.
  bool Start() {
    // The positions on disk and the two counters must start together: the counters mean nothing
    // unless both pads stand at 0.
    if (!g_keys.Rewind()) return false;
    taken_ = 0;
    room_ = static_cast<uint64_t>(g_keys.PadLength());
    return true;
  }

 private:
  benchmark::State& state_;
  // The sums are made in 64 bits, so taken_ + need_ cannot overflow for pads whose length fits an
  // int32_t.
  uint64_t need_;
  uint64_t taken_ = 0;
  uint64_t room_ = 0;
};

void Done(benchmark::State& state, std::size_t n) {
  // n is the size of the plain data, not of the ciphertext, the armour or the pad bytes used, so
  // that the rates compare with memcpy. Both factors are widened first: 100 rounds of 64 MiB
  // already exceed 32 bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// --- the baseline ----------------------------------------------------------------

void Memcpy(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> from = velm_bench::SampleBytes(n);
  // Filling the target with 1 touches its memory before the timing starts; the loop then measures
  // the copy into memory already in use.
  std::vector<uint8_t> to(n, 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    // Tells the compiler that memory may be read here, so it can't drop copies whose result nobody
    // uses.
    benchmark::ClobberMemory();
  }
  Done(state, n);
}

// Every operation below hands out a new block: what memory that has not been
// touched yet costs is measured the same way, once with the C heap and once
// as the library obtains it (a fresh Environment each time, so that nothing
// is kept between rounds).
void MemcpyFresh(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> from = velm_bench::SampleBytes(n);
  for (auto _ : state) {
    // malloc and free stand inside the loop on purpose: the figure includes obtaining the block,
    // first writing to it and giving it back.
    void* to = std::malloc(n);
    std::memcpy(to, from.data(), n);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    std::free(to);
  }
  Done(state, n);
}

void NewBlock(benchmark::State& state, std::size_t n) {
  for (auto _ : state) {
    // Nothing is copied here. The figure covers setting up the Environment, obtaining the block,
    // releasing it and tearing the Environment down.
    velm::Environment env;
    env.Init(0);
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(n));
    benchmark::DoNotOptimize(block);
    env.Release(block);
  }
  Done(state, n);
}

// --- the pad layer -----------------------------------------------------------------

struct Bound {
  // Declared first, so it is built before cipher and codec and destroyed after them; both are
  // initialised with its address. Keep this order, and do not copy a Bound, whose copy would still
  // be tied to the first object's env.
  velm::Environment env;
  velm::KeyCipher cipher;
  velm::BinAsciiCodec codec;
  Bound() {
    env.Init(0);
    env.SetKeyFolder(g_keys.Folder().c_str());
    cipher.Init(&env);
    codec.Init(&env);
  }
};

// Times one layer alone, with the Master key. PadRoom still reserves the amount for a whole
// two-layer message, which merely makes the rewinds come a little earlier than this single layer
// needs.
void PadEncrypt(benchmark::State& state, std::size_t n) {
  Bound b;
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  velm::DataFile key;
  key.Init(&b.env);
  key.SetPath(g_keys.KeyPath("Master").c_str());
  PadRoom room(state, n);
  // SkipWithError only marks the run as failed and does not leave the function, so each use is
  // joined to a return, above all inside the loops.
  if (!room.Start()) return state.SkipWithError("key folder");
  for (auto _ : state) {
    if (!room.Next()) return state.SkipWithError("pads too short");
    uint8_t* block = nullptr;
    int32_t length = 0;
    velm::Status s = b.cipher.Encrypt(data.data(), static_cast<uint32_t>(n), &block, &length, &key);
    // Released before the status is tested, so the failing path gives the block back as well. Its
    // cost is part of the round.
    b.env.Release(block);
    if (s != VELM_OK) return state.SkipWithError("Encrypt failed");
  }
  Done(state, n);
}

// Encrypts once, untimed, and decrypts that same block in every round. A single rewind is
// therefore enough and no PadRoom is needed.
void PadDecrypt(benchmark::State& state, std::size_t n) {
  Bound b;
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  velm::DataFile key;
  key.Init(&b.env);
  key.SetPath(g_keys.KeyPath("Master").c_str());
  if (!g_keys.Rewind()) return state.SkipWithError("key folder");
  uint8_t* block = nullptr;
  int32_t length = 0;
  if (b.cipher.Encrypt(data.data(), static_cast<uint32_t>(n), &block, &length, &key) != VELM_OK)
    return state.SkipWithError("Encrypt failed");
  // Saved before the first Decrypt, while the block still has its disk form; a copy taken later
  // would hold the converted header.
  uint8_t header[velm::kKeyHeaderSize];
  std::memcpy(header, block, sizeof header);
  for (auto _ : state) {
    // Decrypt leaves the header in host order: each round starts from disk order.
    std::memcpy(block, header, sizeof header);
    uint8_t* out = nullptr;
    int32_t outLength = 0;
    // The length is the one Encrypt returned, header included, and not n.
    velm::Status s = b.cipher.Decrypt(block, static_cast<uint32_t>(length), &out, &outLength);
    b.env.Release(out);
    if (s != VELM_OK) return state.SkipWithError("Decrypt failed");
  }
  // The input block serves all the rounds, so it is given back only after the loop; out is
  // released in each round.
  b.env.Release(block);
  Done(state, n);
}

// --- the integrity tag beside the pads' XOR --------------------------------------------

// The XOR of the data with both layers' pads, the arithmetic of an
// encryption without its reading and writing: what the tag is weighed
// against.
void XorTwoPads(benchmark::State& state, std::size_t n) {
  // Three buffers of n bytes are held at once, which is where the 3 GiB of the 1 GiB run come
  // from.
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  std::vector<uint8_t> master(data.rbegin(), data.rend());
  std::vector<uint8_t> user(master);
  // The second pad equals the first but for one byte in every 4096, 256 of them in 1 MiB.
  // Elsewhere the two cancel out and the data keeps its value; the work is measured here, not the
  // result.
  for (std::size_t i = 0; i < n; i += 4096) user[i] ^= 0x5A;
  for (auto _ : state) {
    // Source and target are the same buffer, so each round goes on from the result of the one
    // before and no fourth buffer is needed.
    velm::XorBytes3(data.data(), data.data(), master.data(), user.data(), n);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  Done(state, n);
}

void Poly1305Tag(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  uint8_t key[velm::kPoly1305KeySize];
  // A fixed pattern, so each run uses the same key: byte 0 is 0xC3, byte 1 is 0xC3 ^ 37 = 0xE6.
  // The cast keeps the low eight bits once i * 37 passes 255, as it does from i = 7.
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(0xC3 ^ (i * 37));
  uint8_t tag[velm::kPoly1305TagSize];
  for (auto _ : state) {
    // A new object for each round, so that the key setup and the final step are counted in every
    // tag; they weigh most at 1 KiB.
    velm::Poly1305 mac;
    mac.Start(key);
    mac.Update(data.data(), n);
    mac.Finish(tag);
    benchmark::DoNotOptimize(tag);
  }
  Done(state, n);
}

// --- the armour --------------------------------------------------------------------

void Encode(benchmark::State& state, std::size_t n) {
  // Neither Encode nor Decode touches g_keys' pads, so these two run without a rewind.
  Bound b;
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  for (auto _ : state) {
    uint8_t* text = nullptr;
    int32_t length = 0;
    velm::Status s = b.codec.Encode(data.data(), static_cast<uint32_t>(n), &text, &length);
    b.env.Release(text);
    if (s != VELM_OK) return state.SkipWithError("Encode failed");
  }
  Done(state, n);
}

// The text is made once, untimed. The rate is counted on the n bytes that come out, not on the
// longer text that goes in, so it can be set beside Encode.
void Decode(benchmark::State& state, std::size_t n) {
  Bound b;
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  uint8_t* text = nullptr;
  int32_t length = 0;
  if (b.codec.Encode(data.data(), static_cast<uint32_t>(n), &text, &length) != VELM_OK)
    return state.SkipWithError("Encode failed");
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t outLength = 0;
    velm::Status s = b.codec.Decode(text, static_cast<uint32_t>(length), &out, &outLength);
    b.env.Release(out);
    if (s != VELM_OK) return state.SkipWithError("Decode failed");
  }
  b.env.Release(text);
  Done(state, n);
}

// --- canonical text ------------------------------------------------------------------
// Both conversions change their input: each round converts a fresh copy, and
// only the conversion is timed.

template <class Convert>
void Canonical(benchmark::State& state, std::size_t n, const std::vector<uint8_t>& text,
               Convert convert) {
  // text may differ in size from n: it is the input of the conversion, while n is the local size
  // on which both directions report their rate.
  Bound b;
  for (auto _ : state) {
    uint8_t* block = b.env.NewPtr(static_cast<uint32_t>(text.size()));
    std::memcpy(block, text.data(), text.size());
    int32_t length = static_cast<int32_t>(text.size());
    auto start = std::chrono::steady_clock::now();
    // The conversion gets the address of the pointer and may put another block there, so what is
    // released below is whatever block holds after the call.
    velm::Status s = convert(b.env, &block, &length);
    auto stop = std::chrono::steady_clock::now();
    b.env.Release(block);
    if (s != VELM_OK) return state.SkipWithError("conversion failed");
    // Given in seconds. It counts only for benchmarks registered with UseManualTime, so a function
    // that goes through Canonical needs manual = true in the table of Register.
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  Done(state, n);
}

void ToCanonical(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> text = velm_bench::SampleText(n);
  Canonical(state, n, text, [](velm::Environment& env, uint8_t** block, int32_t* length) {
    return env.TextToCanonical(block, length);
  });
}

void FromCanonical(benchmark::State& state, std::size_t n) {
  // The canonical form of n local bytes: the text the receiver converts back.
  Bound b;
  std::vector<uint8_t> local = velm_bench::SampleText(n);
  uint8_t* block = b.env.NewPtr(static_cast<uint32_t>(n));
  std::memcpy(block, local.data(), n);
  int32_t length = static_cast<int32_t>(n);
  b.env.TextToCanonical(&block, &length);
  // The conversion writes the new size to length, and the copy takes that many bytes instead of n.
  std::vector<uint8_t> canonical(block, block + length);
  b.env.Release(block);
  Canonical(state, n, canonical, [](velm::Environment& env, uint8_t** text, int32_t* size) {
    return env.TextFromCanonical(text, size);
  });
}

// --- the exported calls ----------------------------------------------------------------

void CrypterMem2(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> text = velm_bench::SampleText(n);
  // crypterMem2 is given no length, so the text must end in a NUL. The sample itself holds none,
  // so the call sees all n bytes; for n = 0 it sees an empty string.
  text.push_back(0);
  const std::string folder = g_keys.Folder();
  PadRoom room(state, n);
  if (!room.Start()) return state.SkipWithError("key folder");
  for (auto _ : state) {
    if (!room.Next()) return state.SkipWithError("pads too short");
    char* out = nullptr;
    int32_t s = crypterMem2(reinterpret_cast<const char*>(text.data()), &out, velm_bench::kUser,
                            folder.c_str(), kTo, "", "");
    // Runs on failure too: a block handed out is released whatever the status.
    VelmDisposePtr(out);
    if (s != VELM_OK) return state.SkipWithError("crypterMem2 failed");
  }
  Done(state, n);
}

void DecrypterMem2(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> text = velm_bench::SampleText(n);
  text.push_back(0);
  const std::string folder = g_keys.Folder();
  if (!g_keys.Rewind()) return state.SkipWithError("key folder");
  // Made once, untimed, and decrypted in every round; it stays alive until the loop is over.
  char* message = nullptr;
  if (crypterMem2(reinterpret_cast<const char*>(text.data()), &message, velm_bench::kUser,
                  folder.c_str(), kTo, "", "") != VELM_OK)
    return state.SkipWithError("crypterMem2 failed");
  for (auto _ : state) {
    char* out = nullptr;
    int32_t s = decrypterMem2(message, &out, folder.c_str());
    VelmDisposePtr(out);
    if (s != VELM_OK) return state.SkipWithError("decrypterMem2 failed");
  }
  VelmDisposePtr(message);
  Done(state, n);
}

// Also run with n = 0, where the pointer of the empty vector may be null and the length passed is
// 0. The pad is still booked for the headers, 704 bytes in all.
void CrypterBinaireMem2(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  const std::string folder = g_keys.Folder();
  PadRoom room(state, n);
  if (!room.Start()) return state.SkipWithError("key folder");
  for (auto _ : state) {
    if (!room.Next()) return state.SkipWithError("pads too short");
    void* out = nullptr;
    int32_t length = 0;
    int32_t s = crypterbinaireMem2(data.data(), static_cast<int32_t>(n), &out, &length,
                                   velm_bench::kUser, folder.c_str(), 0);
    VelmDisposePtr(out);
    if (s != VELM_OK) return state.SkipWithError("crypterbinaireMem2 failed");
  }
  Done(state, n);
}

void DecrypterBinaireMem2(benchmark::State& state, std::size_t n) {
  std::vector<uint8_t> data = velm_bench::SampleBytes(n);
  const std::string folder = g_keys.Folder();
  if (!g_keys.Rewind()) return state.SkipWithError("key folder");
  void* encrypted = nullptr;
  int32_t length = 0;
  if (crypterbinaireMem2(data.data(), static_cast<int32_t>(n), &encrypted, &length,
                         velm_bench::kUser, folder.c_str(), 0) != VELM_OK)
    return state.SkipWithError("crypterbinaireMem2 failed");
  uint8_t* block = static_cast<uint8_t*>(encrypted);
  uint8_t header[velm::kKeyHeaderSize];
  // Has to happen before the first decryption, for the same reason as in PadDecrypt.
  std::memcpy(header, block, sizeof header);
  for (auto _ : state) {
    // The call leaves the user header in host order: restore the disk form.
    std::memcpy(block, header, sizeof header);
    void* out = nullptr;
    int32_t outLength = 0;
    int32_t s = decrypterbinaireMem2(block, length, &out, &outLength, folder.c_str(), 0);
    VelmDisposePtr(out);
    if (s != VELM_OK) return state.SkipWithError("decrypterbinaireMem2 failed");
  }
  VelmDisposePtr(encrypted);
  Done(state, n);
}

// --- the durable key advance -------------------------------------------------------------
// Each layer of an encryption rewrites its key's header and waits until it is
// on stable storage. Timed alone, as the layer does it, and without the wait.

void HeaderWrite(benchmark::State& state, bool durable) {
  // Writes back the very bytes it read, so the key's position and use count are the same after any
  // number of rounds and the benchmarks beside it are not disturbed.
  velm::Environment env;
  env.Init(0);
  velm::DataFile key;
  key.Init(&env);
  key.SetPath(g_keys.KeyPath("Master").c_str());
  uint8_t header[velm::kKeyHeaderSize];
  if (key.Open(1) != VELM_OK || key.Read(header, sizeof header) != VELM_OK)
    return state.SkipWithError("key file");
  key.Close();
  for (auto _ : state) {
    // Opening and closing are part of the round, in both variants; the two figures differ by the
    // Sync alone.
    velm::Status s = key.Open(0);
    if (s == VELM_OK) {
      key.SetPos(0);
      s = key.Write(header, sizeof header);
      // Sync acts on the open file and so comes before Close. Close follows whether the write went
      // well or not, and s keeps the status tested below.
      if (s == VELM_OK && durable) s = key.Sync();
      key.Close();
    }
    if (s != VELM_OK) return state.SkipWithError("header write failed");
  }
}

void Register(bool large) {
  using Fn = void (*)(benchmark::State&, std::size_t);
  struct Entry {
    const char* name;
    Fn fn;
    // True exactly for the two functions that report their own time through Canonical. A wrong
    // value makes the library take the wrong clock for that entry.
    bool manual;
  };
  static const Entry kEntries[] = {
      {"memcpy", Memcpy, false},
      {"memcpy into a new block", MemcpyFresh, false},
      {"Environment::NewPtr", NewBlock, false},
      {"KeyCipher::Encrypt", PadEncrypt, false},
      {"KeyCipher::Decrypt", PadDecrypt, false},
      {"Encode", Encode, false},
      {"Decode", Decode, false},
      {"TextToCanonical", ToCanonical, true},
      {"TextFromCanonical", FromCanonical, true},
      {"crypterMem2", CrypterMem2, false},
      {"decrypterMem2", DecrypterMem2, false},
      {"crypterbinaireMem2", CrypterBinaireMem2, false},
      {"decrypterbinaireMem2", DecrypterBinaireMem2, false},
      {"XOR with two pads", XorTwoPads, false},
      {"Poly1305", Poly1305Tag, false},
  };
  for (const Entry& e : kEntries) {
    for (const Size& size : kSizes) {
      std::string name = std::string(e.name) + "/" + size.label;
      // The arguments after the function are passed on to it after the State, so size.bytes
      // becomes n. The 15 entries and 3 sizes give 45 benchmarks.
      auto* b = benchmark::RegisterBenchmark(name.c_str(), e.fn, size.bytes);
      b->Unit(benchmark::kMicrosecond);
      if (e.manual) b->UseManualTime();
    }
  }
  // The small encryptions: nearly all of their time is the two durable
  // header writes.
  benchmark::RegisterBenchmark("crypterbinaireMem2/0B", CrypterBinaireMem2, std::size_t{0})
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("crypterbinaireMem2/1B", CrypterBinaireMem2, std::size_t{1})
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("crypterMem2/0B", CrypterMem2, std::size_t{0})
      ->Unit(benchmark::kMicrosecond);
  // The tag of a 1 GiB file beside the XOR of its two pads (3 GiB of memory).
  if (large) {
    // size_t{1} makes the shift in the width of n. These two take no bytes from the key files, so
    // the pad length sets no limit on them.
    benchmark::RegisterBenchmark("XOR with two pads/1GiB", XorTwoPads, std::size_t{1} << 30)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Poly1305/1GiB", Poly1305Tag, std::size_t{1} << 30)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("KeyHeaderWrite/durable", HeaderWrite, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("KeyHeaderWrite/buffered", HeaderWrite, false)
      ->Unit(benchmark::kMicrosecond);
}

// Takes only the form name=value: "--size=1024" gives "1024", while "--size" and "--sizes=1" are
// refused and leave *value alone. Once strncmp has matched n characters, arg[n] is at worst the
// closing NUL and may be read.
bool Flag(const char* arg, const char* name, std::string* value) {
  std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

const char kUsage[] =
    "usage: velm_bench [--keys=KEYDIR] [--pad-size=BYTES] [--large] [benchmark options]\n"
    "       (--large: also the tag and the pads' XOR of 1 GiB, 3 GiB of memory)\n"
    "       velm_bench --write-text=FILE --size=BYTES\n"
    "       velm_bench --write-bytes=FILE --size=BYTES\n"
    "       velm_bench --rewind=KEYDIR\n"
    "       velm_bench --touch=BYTES   (obtains and fills that much new memory, and ends)\n"
    "       velm_bench --wait=KEYDIR --file=FILE --target=FILE\n"
    "           (the longest wait of a 2 KB message while FILE is encrypted with the same keys)\n"
    "       velm_bench --rate=KEYDIR --procs=N --users=NAME,NAME... [--seconds=S]\n"
    "           (2 KB messages a second of N processes, process i with the i-th user key)\n"
    "KEYDIR holds Clefs/Master.TAG and Clefs/BENCH.TAG of the current year with pads\n"
    "of 64 MiB + 1 KiB or more; without --keys a private folder is made and removed.\n";

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks encrypt round and round with the keys of one folder, and
  // measure the work, not the pad: they take the library's opt-in to pad reuse.
  setenv(VELM_ENV_ALLOW_PAD_REUSE, "1", 1);
  // An empty string stands for "not given", so "--keys=" is the same as no option at all. The
  // default pad is 160 MiB, room for two encryptions of 64 MiB between rewinds.
  std::string keys, writeText, writeBytes, rewind, size, touch, padSize = "167772160";
  std::string wait, file, target, rate, procs = "1", users = velm_bench::kUser, seconds = "3";
  bool large = false;
  // Starts with the program name because benchmark::Initialize expects a full argv. Options not
  // known here are collected behind it.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (Flag(argv[i], "--keys", &value))
      keys = value;
    else if (Flag(argv[i], "--pad-size", &value))
      padSize = value;
    else if (Flag(argv[i], "--write-text", &value))
      writeText = value;
    else if (Flag(argv[i], "--write-bytes", &value))
      writeBytes = value;
    else if (Flag(argv[i], "--rewind", &value))
      rewind = value;
    else if (Flag(argv[i], "--size", &value))
      size = value;
    else if (Flag(argv[i], "--touch", &value))
      touch = value;
    else if (Flag(argv[i], "--wait", &value))
      wait = value;
    else if (Flag(argv[i], "--file", &value))
      file = value;
    else if (Flag(argv[i], "--target", &value))
      target = value;
    else if (Flag(argv[i], "--rate", &value))
      rate = value;
    else if (Flag(argv[i], "--procs", &value))
      procs = value;
    else if (Flag(argv[i], "--users", &value))
      users = value;
    else if (Flag(argv[i], "--seconds", &value))
      seconds = value;
    else if (std::strcmp(argv[i], "--large") == 0)
      large = true;
    else if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else
      rest.push_back(argv[i]);
  }
  // The modes are tried in the order written, the first one asked for ends the program, and none
  // of them opens g_keys.
  if (!writeText.empty() || !writeBytes.empty()) {
    std::size_t n = static_cast<std::size_t>(std::strtoull(size.c_str(), nullptr, 10));
    // A sample that was not asked for counts as written. If the text fails, the bytes are not
    // tried.
    bool ok = writeText.empty() || velm_bench::WriteSample(writeText, velm_bench::SampleText(n));
    ok = ok &&
         (writeBytes.empty() || velm_bench::WriteSample(writeBytes, velm_bench::SampleBytes(n)));
    if (!ok) std::fprintf(stderr, "velm_bench: a sample could not be written\n");
    return ok ? 0 : 1;
  }
  if (!touch.empty()) {
    // The cost of new memory alone, obtained as the library obtains its
    // blocks, for the table beside the processes.
    velm::Environment env;
    env.Init(0);
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(std::strtoull(touch.c_str(), nullptr, 10)));
    if (block == nullptr) return 1;
    benchmark::DoNotOptimize(block);
    env.Release(block);
    return 0;
  }
  if (!wait.empty()) return velm_bench::LongestWait(wait, file, target);
  if (!rate.empty()) {
    std::vector<std::string> names;
    // "A,B" gives "A" at 0 and "B" at 2, then at is 4 and the loop ends. The <= lets an empty list
    // still yield one empty name, so names is never empty and MessageRate can take i %
    // users.size().
    for (std::size_t at = 0; at <= users.size();) {
      std::size_t comma = users.find(',', at);
      if (comma == std::string::npos) comma = users.size();
      names.push_back(users.substr(at, comma - at));
      at = comma + 1;
    }
    return velm_bench::MessageRate(rate, std::atoi(procs.c_str()), names,
                                   std::strtod(seconds.c_str(), nullptr));
  }
  if (!rewind.empty()) {
    if (velm_bench::RewindFolder(rewind)) return 0;
    std::fprintf(stderr, "velm_bench: %s: key files could not be rewound\n", rewind.c_str());
    return 1;
  }
  // An empty name must stay empty, since that is what makes Open create a private folder; a lone
  // "/" would be taken for a real one.
  if (!keys.empty() && keys.back() != '/') keys += '/';
  if (!g_keys.Open(keys, static_cast<int32_t>(std::strtol(padSize.c_str(), nullptr, 10)))) {
    std::fprintf(stderr, "velm_bench: no usable key folder (see --help)\n");
    // Close is called on this path too, so that a private folder does not outlive a failed start.
    g_keys.Close();
    return 1;
  }
  int restCount = static_cast<int>(rest.size());
  // Takes the options it knows out of rest and lowers restCount to match. It has to run before the
  // benchmarks, whose filter and output format it sets.
  benchmark::Initialize(&restCount, rest.data());
  Register(large);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Only after the last benchmark, as they open the key files by path while they run.
  g_keys.Close();
  return 0;
}
