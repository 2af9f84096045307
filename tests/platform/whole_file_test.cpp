// Whole-file reading and writing of outside paths: regular files only for
// reading, and a write that replaces its target only once complete.
#include "platform/files/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/cfa/temp_dir.h"

namespace {

using fuse_files::RegularFile;
using fuse_files::WholeFileWriter;

std::string Text(const std::string& path) {
  std::vector<unsigned char> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

bool WriteText(WholeFileWriter& w, const std::string& text) {
  return w.get() != nullptr && std::fwrite(text.data(), 1, text.size(), w.get()) == text.size();
}

TEST(RegularFile, OpensRegularFilesOnlyAndKnowsTheirLength) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char* file = dir.File("data");
  ASSERT_TRUE(WriteBytes(file, {1, 2, 3, 4, 5}));
  RegularFile in(file, "rb");
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(in.length(), 5);
  unsigned char b[8];
  EXPECT_EQ(std::fread(b, 1, sizeof b, in.get()), 5u);  // blocking reads again after the open

  std::vector<char*> refused = dir.NotRegularFiles();
  refused.push_back(dir.File("missing"));
  refused.push_back(nullptr);
  for (char* p : refused) {
    RegularFile r(p, "rb");
    EXPECT_EQ(r.get(), nullptr) << (p ? p : "null");
  }
}

TEST(WholeFileWriter, ReplacesTheTargetOnlyWhenCommitted) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char* target = dir.File("out.txt");
  ASSERT_TRUE(WriteBytes(target, {'o', 'l', 'd'}));
  ASSERT_EQ(chmod(target, 0640), 0);
  {
    WholeFileWriter w(target, "wb");
    ASSERT_TRUE(WriteText(w, "new text"));
    EXPECT_EQ(Text(target), "old");  // nothing visible before the commit
  }
  EXPECT_EQ(Text(target), "old");  // dropped without a commit
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"});

  WholeFileWriter w(target, "wb");
  ASSERT_TRUE(WriteText(w, "new text"));
  EXPECT_TRUE(w.Commit());
  EXPECT_FALSE(w.Commit());
  EXPECT_EQ(Text(target), "new text");
  struct stat st;
  ASSERT_EQ(stat(target, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"});

  // A new file gets the requested permissions under the umask.
  const mode_t old_mask = umask(022);
  char* fresh = dir.File("fresh.txt");
  WholeFileWriter n(fresh, "wb", 0666);
  ASSERT_TRUE(WriteText(n, "x"));
  EXPECT_TRUE(n.Commit());
  umask(old_mask);
  ASSERT_EQ(stat(fresh, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Writes that fail: in place on a device (at the flush), and on a regular
// file when the file size limit stops it part way (the old file stays whole
// and the temporary goes).
TEST(WholeFileWriter, FailedWritesLeaveTheTargetAsItWas) {
  WholeFileWriter full("/dev/full", "wb");
  ASSERT_TRUE(WriteText(full, "small enough to sit in the buffer"));
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(full.error(), ENOSPC);

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char* target = dir.File("kept.bin");
  const std::string old(100, 'k');
  ASSERT_TRUE(WriteBytes(target, std::vector<unsigned char>(old.begin(), old.end())));
  bool committed;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    WholeFileWriter w(target, "wb");
    const std::string big(64 * 1024, 'n');
    EXPECT_FALSE(w.Write(big.data(), big.size()));
    committed = w.Commit();
    EXPECT_EQ(w.error(), EFBIG);
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(Text(target), old);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.bin"});

  // No directory to put the file in, or a directory in its place.
  WholeFileWriter none(dir.File("missing/x"), "wb");
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_FALSE(none.Commit());
  EXPECT_EQ(none.error(), ENOENT);
  WholeFileWriter blocked(dir.NotRegularFiles()[0], "wb");
  EXPECT_EQ(blocked.get(), nullptr);
}

}  // namespace
