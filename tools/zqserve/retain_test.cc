#include "tools/zqserve/retain.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support.h"

namespace zq {
namespace {

// Memories with something in every kind of cell: the extremes of int16s, a negative, the last cell.
Memories someMemories() {
  Memories memories;
  memories.int16s[0] = 500;
  memories.int16s[1] = -1;
  memories.int16s[2] = 32767;
  memories.int16s[3] = -32768;
  memories.int16s[127] = 258;
  memories.bits[3] = 1;
  memories.bits[127] = 1;
  return memories;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `bytes` with the byte at `offset` set to `value`.
std::string withByte(std::string bytes, std::size_t offset, int value) {
  bytes.replace(offset, 1, 1, static_cast<char>(value));
  return bytes;
}

// Sets the checksum of `bytes`, a retain file, to match what they hold.
std::string withChecksum(std::string bytes) {
  const std::uint32_t crc = crc32(std::string_view(bytes).substr(0, retainFileSize - 4));
  for (int i = 0; i < 4; ++i) {
    bytes = withByte(bytes, retainFileSize - 4 + static_cast<std::size_t>(i),
                     static_cast<int>((crc >> (8 * i)) & 0xffU));
  }
  return bytes;
}

TEST(RetainFile, HoldsBothMemoriesInItsDocumentedLayout) {
  const std::string bytes = encodeRetainFile(someMemories());
  ASSERT_EQ(bytes.size(), retainFileSize);
  EXPECT_EQ(bytes.substr(0, 16), std::string("ZQRETAIN\1\0\0\0\x80\0\x80\0", 16));
  EXPECT_EQ(bytes[16 + 3], 1);
  EXPECT_EQ(bytes.substr(144, 8), std::string("\xf4\x01\xff\xff\xff\x7f\x00\x80", 8));
  std::string problem;
  const std::optional<Memories> decoded = decodeRetainFile(bytes, problem);
  ASSERT_TRUE(decoded) << problem;
  EXPECT_EQ(*decoded, someMemories());
}

// A file of format version 1, as zqserve wrote it before the format recorded the program: 137
// cycles of examples/triangle.int. It must keep loading.
TEST(RetainFile, LoadsAFileOfFormatVersion1) {
  const std::string bytes = contents(E2E_DIR "/retain_v1.state");
  ASSERT_EQ(bytes.size(), 404U);
  std::string problem;
  const std::optional<Memories> decoded = decodeRetainFile(bytes, problem);
  ASSERT_TRUE(decoded) << problem;
  Memories expected;
  expected.int16s[0] = 703;
  expected.int16s[1] = 37;
  expected.int16s[2] = 37;
  expected.bits[0] = 1;
  EXPECT_EQ(*decoded, expected);
}

TEST(RetainFile, ChecksumIsTheCommonCrc32) {
  EXPECT_EQ(crc32("123456789"), 0xcbf43926U);
  EXPECT_EQ(crc32(""), 0U);
}

// A file changed in one way and what the refusal says about it.
struct Refusal {
  const char* name;
  std::function<std::string(std::string)> change;
  const char* problem;
};

class RetainFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RetainFileRefusal, NamesTheProblem) {
  std::string problem;
  EXPECT_FALSE(decodeRetainFile(GetParam().change(encodeRetainFile(someMemories())), problem));
  EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetainFileRefusal,
    ::testing::Values(
        Refusal{"Empty", [](const std::string&) { return std::string(); },
                "is cut short: 0 of 404 bytes"},
        Refusal{"WithinTheMark", [](const std::string& b) { return b.substr(0, 3); },
                "is cut short: 3 of 404 bytes"},
        Refusal{"CutShort", [](const std::string& b) { return b.substr(0, 403); },
                "is cut short: 403 of 404 bytes"},
        Refusal{"Longer", [](const std::string& b) { return b + '\0'; },
                "is longer than the 404 bytes of a retain file"},
        Refusal{"OtherFormat", [](const std::string&) { return std::string("$$ZQcode\n"); },
                "is no retain file"},
        Refusal{"LaterFormat", [](const std::string& b) { return withChecksum(withByte(b, 8, 2)); },
                "is a retain file of format 2; this zqserve reads format 1"},
        Refusal{
            "OtherSizes",
            [](const std::string& b) { return withByte(b, 12, 64).substr(0, 16 + 64 + 256 + 4); },
            "holds 64 bits and 128 int16s, not 128 of each"},
        Refusal{"FlippedBit", [](const std::string& b) { return withByte(b, 200, b[200] ^ 0x10); },
                "is damaged: its checksum does not match"},
        Refusal{"BitCellNeitherZeroNorOne",
                [](const std::string& b) { return withChecksum(withByte(b, 16 + 0x2a, 2)); },
                "is damaged: bits[02a] holds 2"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A torn write leaves a prefix, a flipped bit on the disk a changed byte: none may be read as
// memories.
TEST(RetainFile, RefusesEveryPrefixAndEveryFlippedBit) {
  const std::string bytes = encodeRetainFile(someMemories());
  std::string problem;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decodeRetainFile(bytes.substr(0, length), problem)) << length;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      EXPECT_FALSE(decodeRetainFile(flipped, problem)) << "byte " << i << " bit " << bit;
    }
  }
}

TEST(RetainFile, ReadingTellsAMissingFileFromARefusedOne) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const RetainRead missing = readRetainFile(path);
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.memories);

  write(path, encodeRetainFile(someMemories()).substr(0, 100));
  const RetainRead refused = readRetainFile(path);
  EXPECT_TRUE(refused.exists);
  EXPECT_FALSE(refused.memories);
  EXPECT_EQ(refused.message, "zqserve: '" + path + "' is cut short: 100 of 404 bytes\n");
  EXPECT_TRUE(refused.contentRefused);

  const RetainRead folderRead = readRetainFile(folder.string());
  EXPECT_EQ(folderRead.message,
            "zqserve: '" + folder.string() + "' is a folder, not a retain file\n");
  // --cold would not mend a folder: the start gives no such advice for it.
  EXPECT_FALSE(folderRead.contentRefused);
}

TEST(RetainFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  write(path, "old");
  RetainFile file;
  ASSERT_EQ(file.open(path, true).message, "");
  ASSERT_EQ(file.save(someMemories(), "abc123"), "");
  EXPECT_EQ(contents(path), encodeRetainFile(someMemories()));
  const RetainRead read = readRetainFile(path);
  ASSERT_TRUE(read.memories) << read.message;
  EXPECT_EQ(*read.memories, someMemories());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RetainFile, SaveThatFailsKeepsWhatWasThereAndLeavesNoTemporary) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  write(path, encodeRetainFile(someMemories()));
  RetainFile file;
  ASSERT_EQ(file.open(path, false).message, "");
  // A folder where the temporary should be made: the save fails before it writes anything.
  std::filesystem::create_directory(temporaryName(path, "abc123"));
  EXPECT_NE(file.save(Memories{}, "abc123"), "");
  EXPECT_EQ(contents(path), encodeRetainFile(someMemories()));
  std::filesystem::remove(temporaryName(path, "abc123"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  // No folder to make the file in: refused at the start.
  const std::string nowhere = (folder / "no" / "state").string();
  const std::string message = RetainFile().open(nowhere, false).message;
  EXPECT_TRUE(message.starts_with("zqserve: couldn't create '" + nowhere + "': ")) << message;
}

TEST(RetainFile, AMissingFileIsMadeAtTheStartHoldingClearedMemories) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  RetainFile file;
  const RetainRead read = file.open(path, false);
  ASSERT_EQ(read.message, "");
  EXPECT_EQ(read.memories, Memories{});
  EXPECT_EQ(contents(path), encodeRetainFile(Memories{}));
}

// One zqserve at a time: the file is held from the start, and each save takes the hold along to
// the new file that takes its place.
TEST(RetainFile, IsHeldByOneRunAtATimeAcrossItsSaves) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const std::string inUse = "zqserve: '" + path + "' is in use by another zqserve\n";
  std::optional<RetainFile> first;
  first.emplace();
  ASSERT_EQ(first->open(path, false).message, "");
  EXPECT_EQ(RetainFile().open(path, false).message, inUse);
  EXPECT_EQ(RetainFile().open(path, true).message, inUse);
  ASSERT_EQ(first->save(someMemories(), "abc123"), "");
  EXPECT_EQ(RetainFile().open(path, false).message, inUse);
  // Reading alone, as --show does, needs no hold.
  EXPECT_EQ(readRetainFile(path).memories, someMemories());
  first.reset();
  RetainFile second;
  const RetainRead read = second.open(path, false);
  EXPECT_EQ(read.message, "");
  EXPECT_EQ(read.memories, someMemories());
}

TEST(RetainFile, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
  const std::filesystem::path folder = testing::makeFolder();
  std::filesystem::create_directory(folder / "persist");
  write(folder / "persist" / "state.bin", encodeRetainFile(someMemories()));
  std::error_code error;
  std::filesystem::create_symlink("persist/state.bin", folder / "link.bin", error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here";
  }
  {
    RetainFile file;
    const RetainRead read = file.open((folder / "link.bin").string(), false);
    ASSERT_EQ(read.message, "");
    EXPECT_EQ(read.memories, someMemories());
    ASSERT_EQ(file.save(Memories{}, "abc123"), "");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.bin"));
  EXPECT_EQ(contents(folder / "persist" / "state.bin"), encodeRetainFile(Memories{}));
  // A dangling link: the file it names is made, as an output file's would be.
  std::filesystem::create_symlink("persist/new.bin", folder / "dangling.bin");
  RetainFile file;
  ASSERT_EQ(file.open((folder / "dangling.bin").string(), false).message, "");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.bin"));
  EXPECT_EQ(contents(folder / "persist" / "new.bin"), encodeRetainFile(Memories{}));
}

#ifndef _WIN32
TEST(RetainFile, SaveKeepsTheModeAndTheOwner) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  write(path, encodeRetainFile(Memories{}));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  // As root, the file of another user (nobody's) stays theirs.
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  RetainFile file;
  ASSERT_EQ(file.open(path, false).message, "");
  ASSERT_EQ(file.save(someMemories(), "abc123"), "");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777U, 0640U);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534U);
    EXPECT_EQ(info.st_gid, 65534U);
  }
}

// A start never waits on a retain file that is no regular file, nor replaces it.
struct NotRegularCase {
  const char* name;
  std::function<bool(const std::string& path)> make;  // false: it cannot be made here
};

class RetainFileNotRegular : public ::testing::TestWithParam<NotRegularCase> {};

TEST_P(RetainFileNotRegular, IsRefusedWithoutWaiting) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "node").string();
  if (!GetParam().make(path)) {
    GTEST_SKIP() << "making a device node needs root";
  }
  const std::string refusal = "zqserve: '" + path + "' is not a regular file\n";
  EXPECT_EQ(readRetainFile(path).message, refusal);
  EXPECT_EQ(RetainFile().open(path, true).message, refusal);
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_FALSE(S_ISREG(info.st_mode));
  // Through a link too.
  std::filesystem::create_symlink("node", folder / "link");
  EXPECT_EQ(RetainFile().open((folder / "link").string(), true).message,
            "zqserve: '" + (folder / "link").string() + "' is not a regular file\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, RetainFileNotRegular,
                         ::testing::Values(NotRegularCase{"Fifo",
                                                          [](const std::string& path) {
                                                            return mkfifo(path.c_str(), 0600) == 0;
                                                          }},
                                           NotRegularCase{"CharacterDevice",
                                                          [](const std::string& path) {
                                                            return mknod(path.c_str(),
                                                                         S_IFCHR | 0666,
                                                                         makedev(1, 3)) == 0;
                                                          }}),
                         [](const ::testing::TestParamInfo<NotRegularCase>& info) {
                           return info.param.name;
                         });
#endif

// A name in the folder of "state", and whether it is one of its temporaries.
struct TemporaryCase {
  const char* name;
  const char* entry;
  bool temporary;
};

class TemporaryNames : public ::testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryNames, AreRecognisedExactly) {
  EXPECT_EQ(isTemporaryName("dir/state", GetParam().entry), GetParam().temporary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryNames,
    ::testing::Values(TemporaryCase{"Suffix", "state.zqserve-save-a1B2c3", true},
                      TemporaryCase{"TheFileItself", "state", false},
                      TemporaryCase{"ShorterSuffix", "state.zqserve-save-a1B2c", false},
                      TemporaryCase{"LongerSuffix", "state.zqserve-save-a1B2c34", false},
                      TemporaryCase{"OtherCharacter", "state.zqserve-save-a1B_c3", false},
                      TemporaryCase{"OtherFile", "other.zqserve-save-a1B2c3", false},
                      TemporaryCase{"PrefixOfTheName", "stat.zqserve-save-a1B2c3", false},
                      TemporaryCase{"AUsersBackup", "state.tmp-backup", false},
                      TemporaryCase{"OutputModulesTemporary", "state.12345.tmp", false}),
    [](const ::testing::TestParamInfo<TemporaryCase>& info) { return info.param.name; });

TEST(RetainFile, TemporaryOfALongNameStaysWithinTheLimitOfAName) {
  const std::string path = "dir/" + std::string(300, 'n');
  const std::string name = std::filesystem::path(temporaryName(path, "abc123")).filename().string();
  EXPECT_EQ(name.size(), 255U);
  EXPECT_TRUE(isTemporaryName(path, name));
  EXPECT_EQ(randomSuffix().size(), 6U);
  EXPECT_TRUE(isTemporaryName(
      path, std::filesystem::path(temporaryName(path, randomSuffix())).filename().string()));
}

// Only what a save of zqserve's left behind goes: its name and what it holds tell.
TEST(RetainFile, LeftoverTemporariesAreRemovedAndNothingElse) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const std::string saved = encodeRetainFile(someMemories());
  for (const char* name : {"state", "state.zqserve-save-abc123", "state.zqserve-save-abc",
                           "other.zqserve-save-abc123", "state.tmp-backup", "notes"}) {
    write(folder / name, saved);
  }
  write(folder / "state.zqserve-save-XYZ789", saved.substr(0, 100));  // torn by a crash
  write(folder / "state.zqserve-save-empty0", "");                    // before any write
  write(folder / "state.zqserve-save-ZQRkep", "ZQRkeep");
  write(folder / "state.zqserve-save-keep00", "keep: the user's own");
  write(folder / "state.zqserve-save-longer", saved + "more");
  EXPECT_EQ(removeLeftoverTemporaries(path), 3);
  for (const char* name :
       {"state", "state.zqserve-save-abc", "other.zqserve-save-abc123", "state.tmp-backup", "notes",
        "state.zqserve-save-keep00", "state.zqserve-save-longer", "state.zqserve-save-ZQRkep"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "state.zqserve-save-abc123"));
  EXPECT_FALSE(std::filesystem::exists(folder / "state.zqserve-save-XYZ789"));
  EXPECT_FALSE(std::filesystem::exists(folder / "state.zqserve-save-empty0"));
}

TEST(RetainFile, ShowsTheCellsThatAreNotZeroInTheListingsNotation) {
  EXPECT_EQ(showMemories(someMemories()),
            "int16s[000] = 500\n"
            "int16s[001] = -1\n"
            "int16s[002] = 32767\n"
            "int16s[003] = -32768\n"
            "int16s[07f] = 258\n"
            "bits[003] = 1\n"
            "bits[07f] = 1\n");
  EXPECT_EQ(showMemories(Memories{}), "");
}

}  // namespace
}  // namespace zq
