// The shell's mapped input files: copy-on-write views that never change the
// file, the files it does not map, and a mapped file cut short while it is read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/tools.h"
#include "support/temp_dir.h"

namespace {

using velm_test::Bytes;
using velm_test::ReadFile;
using velm_test::TempDir;
using velm_test::WriteFile;

TEST(MappedFileTest, ChangesThroughTheViewNeverReachTheFile) {
  TempDir dir;
  const std::string path = dir.Path("sealed.veb");
  const Bytes data = velm_test::ToBytes("header bytes, then the data of the file");
  WriteFile(path, data);
  {
    velm::tools::MappedFile mapped;
    ASSERT_TRUE(mapped.Map(path, 1000));
    ASSERT_EQ(mapped.Size(), data.size());
    EXPECT_EQ(Bytes(mapped.Data(), mapped.Data() + mapped.Size()), data);
    std::memset(mapped.Data(), 'x', 6);
    EXPECT_EQ(mapped.Data()[0], 'x');
    EXPECT_EQ(ReadFile(path), data) << "the view is the process's own copy";
  }
  EXPECT_EQ(ReadFile(path), data);
}

TEST(MappedFileTest, FilesThatAreNotMapped) {
  // The caller reads these instead (and reports what is wrong with them).
  TempDir dir;
  WriteFile(dir.Path("empty"), Bytes());
  WriteFile(dir.Path("large"), Bytes(100, 1));
  std::filesystem::create_directory(dir.Root() / "folder");
  const struct {
    const char* what;
    std::string path;
    std::size_t limit;
  } cases[] = {{"empty file", dir.Path("empty"), 1000},
               {"past the limit", dir.Path("large"), 99},
               {"missing file", dir.Path("absent"), 1000},
               {"folder", dir.Path("folder"), 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velm::tools::MappedFile mapped;
    EXPECT_FALSE(mapped.Map(c.path, c.limit));
    EXPECT_EQ(mapped.Data(), nullptr);
    EXPECT_EQ(mapped.Size(), 0u);
  }
  velm::tools::MappedFile exact;
  EXPECT_TRUE(exact.Map(dir.Path("large"), 100));
}

#ifndef _WIN32
// Reads every byte of the view, as decryption does.
int Touch(const velm::tools::MappedFile& mapped) {
  volatile unsigned sum = 0;
  for (std::size_t i = 0; i < mapped.Size(); ++i) sum = sum + mapped.Data()[i];
  return static_cast<int>(sum);
}

TEST(MappedFileDeathTest, FileCutShortEndsTheProcessWithTheMessage) {
  TempDir dir;
  const std::string path = dir.Path("cut.veb");
  WriteFile(path, Bytes(3 * 65536, 7));
  EXPECT_EXIT(
      {
        velm::tools::MappedFile mapped;
        if (!mapped.Map(path, 1u << 20)) std::_Exit(3);
        velm::tools::ExitOnMappedFault("velm: cut.veb: the file was cut short while it was read\n");
        std::filesystem::resize_file(path, 10);
        Touch(mapped);
        std::_Exit(4);  // the fault did not come
      },
      testing::ExitedWithCode(1), "velm: cut.veb: the file was cut short while it was read");
}
#else
TEST(MappedFileTest, AMappedFileCannotBeCutShort) {
  // What keeps the view whole on Windows: the system refuses to cut the file.
  TempDir dir;
  const std::string path = dir.Path("cut.veb");
  WriteFile(path, Bytes(3 * 65536, 7));
  velm::tools::MappedFile mapped;
  ASSERT_TRUE(mapped.Map(path, 1u << 20));
  std::error_code ec;
  std::filesystem::resize_file(path, 10, ec);
  EXPECT_TRUE(ec) << "the file was cut while mapped";
  EXPECT_EQ(mapped.Data()[3 * 65536 - 1], 7);
}
#endif

}  // namespace
