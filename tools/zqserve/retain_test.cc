/*
 * Tests the retain file from its bytes up to the work in a folder. The format tests start from
 * someMemories(), encode it and either compare the bytes with the documented layout or change them
 * and expect decodeRetainFile() to refuse. The tests on the disk each make a folder with
 * testing::makeFolder() and look at what reading, saving and cleaning up leave in it. The names of
 * temporaries are checked as plain strings, without a folder.
 */
#include "tools/zqserve/retain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
  // 0x0102, with two different bytes, in the last cell: a decoder that stops a cell early loses
  // it.
  memories.int16s[127] = 258;
  memories.bits[3] = 1;
  memories.bits[127] = 1;
  return memories;
}

std::string contents(const std::filesystem::path& path) {
  // Binary, so that no line feed among the bytes is translated on a platform that does so. A file
  // that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary object: it is flushed and closed at the end of the statement, so the
  // next line of a test can read the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// `bytes` with the byte at `offset` set to `value`.
std::string withByte(std::string bytes, std::size_t offset, int value) {
  // Replaces one byte by one, so the length and all offsets stay.
  bytes.replace(offset, 1, 1, static_cast<char>(value));
  return bytes;
}

// Sets the checksum of `bytes`, a retain file, to match what they hold.
std::string withChecksum(std::string bytes) {
  // Needed by the cases that aim at another check than the checksum: with the sum mended, only the
  // changed byte itself can be the cause of a refusal.
  const std::uint32_t crc = crc32(std::string_view(bytes).substr(0, retainFileSize - 4));
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first at offsets 400 to 403, as the file stores it.
    bytes = withByte(bytes, retainFileSize - 4 + static_cast<std::size_t>(i),
                     static_cast<int>((crc >> (8 * i)) & 0xffU));
  }
  return bytes;
}

TEST(RetainFile, HoldsBothMemoriesInItsDocumentedLayout) {
  const std::string bytes = encodeRetainFile(someMemories());
  ASSERT_EQ(bytes.size(), retainFileSize);
  // The explicit length 16 is needed: without it the string would end at the first zero byte.
  // After the mark come format 1 in four bytes and 128 (0x80) twice in two bytes each.
  EXPECT_EQ(bytes.substr(0, 16), std::string("ZQRETAIN\1\0\0\0\x80\0\x80\0", 16));
  EXPECT_EQ(bytes[16 + 3], 1);
  // The first four int16s: f4 01 is 0x01f4 = 500, ff ff is -1, ff 7f is 32767 and 00 80 is -32768.
  EXPECT_EQ(bytes.substr(144, 8), std::string("\xf4\x01\xff\xff\xff\x7f\x00\x80", 8));
  std::string problem;
  const std::optional<Memories> decoded = decodeRetainFile(bytes, problem);
  ASSERT_TRUE(decoded) << problem;
  EXPECT_EQ(*decoded, someMemories());
}

TEST(RetainFile, ChecksumIsTheCommonCrc32) {
  // The usual check value of this CRC, which fixes the polynomial, the bit order, the start value
  // and the final inversion at once.
  EXPECT_EQ(crc32("123456789"), 0xcbf43926U);
  EXPECT_EQ(crc32(""), 0U);
}

// A file changed in one way and what the refusal says about it.
struct Refusal {
  // Becomes the end of the test's name, so it may hold only letters and digits and must differ
  // from case to case.
  const char* name;
  // Gets the bytes of a valid file and returns those to decode.
  std::function<std::string(std::string)> change;
  const char* problem;
};

class RetainFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RetainFileRefusal, NamesTheProblem) {
  std::string problem;
  EXPECT_FALSE(decodeRetainFile(GetParam().change(encodeRetainFile(someMemories())), problem));
  EXPECT_EQ(problem, GetParam().problem);
}

// The expected texts also fix the order of the checks. "OtherSizes" is cut to 16 + 64 + 256 + 4 =
// 340 bytes and keeps a checksum that does not fit, yet must be named by its cell counts.
// "LaterFormat" and "BitCellNeitherZeroNorOne" get a fitting checksum: the first is refused for
// its number alone, the second gets past the checksum to the check of the cell at 16 + 42 = 58.
// "FlippedBit" changes byte 200, which belongs to int16s[28], where any value is valid, so only
// the checksum can tell.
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
  // Lengths 0 to 403; the whole file is left out, as it is valid.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decodeRetainFile(bytes.substr(0, length), problem)) << length;
  }
  // Includes the header and the checksum's own four bytes: 404 * 8 = 3232 changed files.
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

  // 100 bytes hold the whole header, so the refusal comes from the size check after it.
  write(path, encodeRetainFile(someMemories()).substr(0, 100));
  const RetainRead refused = readRetainFile(path);
  EXPECT_TRUE(refused.exists);
  EXPECT_FALSE(refused.memories);
  EXPECT_EQ(refused.message, "zqserve: '" + path + "' is cut short: 100 of 404 bytes\n");
  EXPECT_TRUE(refused.contentRefused);

  // The folder exists but is refused before anything is opened or decoded.
  const RetainRead folderRead = readRetainFile(folder.string());
  EXPECT_EQ(folderRead.message,
            "zqserve: '" + folder.string() + "' is a folder, not a retain file\n");
  // --cold would not mend a folder: the start gives no such advice for it.
  EXPECT_FALSE(folderRead.contentRefused);
}

TEST(RetainFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  // Not a valid retain file: a save replaces whatever is there without reading it.
  write(path, "old");
  ASSERT_EQ(saveRetainFile(path, someMemories(), "abc123"), "");
  EXPECT_EQ(contents(path), encodeRetainFile(someMemories()));
  const RetainRead read = readRetainFile(path);
  ASSERT_TRUE(read.memories) << read.message;
  EXPECT_EQ(*read.memories, someMemories());
  // Counts the entries of the folder: only "state" itself may remain, so a temporary under any
  // name would show.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RetainFile, SaveThatFailsKeepsWhatWasThereAndLeavesNoTemporary) {
  const std::filesystem::path folder = testing::makeFolder();
  // A folder where the file should be: the move over it fails after the temporary is written.
  const std::filesystem::path path = folder / "state";
  std::filesystem::create_directory(path);
  // Lets the test see that the folder was neither replaced nor emptied.
  write(path / "inside", "kept");
  EXPECT_NE(saveRetainFile(path.string(), someMemories(), "abc123"), "");
  EXPECT_EQ(contents(path / "inside"), "kept");
  // The temporary is looked up by the same suffix that the save was given.
  EXPECT_FALSE(std::filesystem::exists(temporaryName(path.string(), "abc123")));
  // No folder to write the temporary in.
  EXPECT_NE(saveRetainFile((folder / "no" / "state").string(), someMemories(), "abc123"), "");
}

// A name in the folder of "state", and whether it is one of its temporaries.
struct TemporaryCase {
  const char* name;
  const char* entry;
  bool temporary;
};

class TemporaryNames : public ::testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryNames, AreRecognisedExactly) {
  // Only the file name of the path counts here, and "dir" need not exist.
  EXPECT_EQ(isTemporaryName("dir/state", GetParam().entry), GetParam().temporary);
}

// "ShorterSuffix" and "LongerSuffix" have five and seven characters around the six required, and
// the underscore of "OtherCharacter" is outside the permitted set. "PrefixOfTheName" guards
// against taking the temporaries of a file whose name merely begins alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryNames,
    ::testing::Values(TemporaryCase{"Suffix", "state.tmp-a1B2c3", true},
                      TemporaryCase{"TheFileItself", "state", false},
                      TemporaryCase{"ShorterSuffix", "state.tmp-a1B2c", false},
                      TemporaryCase{"LongerSuffix", "state.tmp-a1B2c34", false},
                      TemporaryCase{"OtherCharacter", "state.tmp-a1B_c3", false},
                      TemporaryCase{"OtherFile", "other.tmp-a1B2c3", false},
                      TemporaryCase{"PrefixOfTheName", "stat.tmp-a1B2c3", false},
                      TemporaryCase{"OutputModulesTemporary", "state.12345.tmp", false}),
    [](const ::testing::TestParamInfo<TemporaryCase>& info) { return info.param.name; });

TEST(RetainFile, TemporaryOfALongNameStaysWithinTheLimitOfAName) {
  const std::string path = "dir/" + std::string(300, 'n');
  const std::string name = std::filesystem::path(temporaryName(path, "abc123")).filename().string();
  // 300 bytes are cut to 244; the mark adds 5 and the suffix 6.
  EXPECT_EQ(name.size(), 255U);
  // The recognition must cut the name in the same way, or the leftovers of long names would never
  // be found.
  EXPECT_TRUE(isTemporaryName(path, name));
  EXPECT_EQ(randomSuffix().size(), 6U);
  EXPECT_TRUE(isTemporaryName(
      path, std::filesystem::path(temporaryName(path, randomSuffix())).filename().string()));
}

TEST(RetainFile, LeftoverTemporariesAreRemovedAndNothingElse) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  // Two names match; the others miss by a short suffix, by another file's name or by having no
  // mark at all.
  for (const char* name : {"state", "state.tmp-abc123", "state.tmp-XYZ789", "state.tmp-abc",
                           "other.tmp-abc123", "notes"}) {
    write(folder / name, "x");
  }
  EXPECT_EQ(removeLeftoverTemporaries(path), 2);
  for (const char* name : {"state", "state.tmp-abc", "other.tmp-abc123", "notes"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "state.tmp-abc123"));
  EXPECT_FALSE(std::filesystem::exists(folder / "state.tmp-XYZ789"));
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
  // Cleared memories show nothing, not even a line feed.
  EXPECT_EQ(showMemories(Memories{}), "");
}

}  // namespace
}  // namespace zq
