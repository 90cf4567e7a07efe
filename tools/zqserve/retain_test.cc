/*
 * Tests how a run's memories and the identity of its program are encoded, decoded, saved under a
 * hold and restored at a later start. The helpers rebuild the part of a file after its memories
 * byte by byte, so the layout is stated here apart from encodeRetainFile. The refusal cases each
 * spoil one such file and compare the message word for word. The tests of RetainFile work on real
 * files, where open comes first and takes the hold and save then replaces the file. Further tables
 * cover times, temporary names, nodes that are no regular files, and the moves of cells in a
 * restore.
 */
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
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

// Memories with something in every kind of cell: the extremes of int16s, a negative, the last cell.
Memories someMemories() {
  // Seven cells are set, and the listing test near the end expects exactly these, so a cell added
  // here needs a line there. 258 is 0x0102: its two bytes differ, so a swapped byte order would
  // show as 513.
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
  // Binary mode keeps line ends and zero bytes as they are on the disk. A file that cannot be
  // opened gives an empty string, not a failure, so a comparison with it fails later at the
  // caller.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary: it is closed, and so flushed, at the end of this statement, and the
  // next line of a test can read the file. What the file held before is dropped.
  std::ofstream(path, std::ios::binary) << bytes;
}

// `bytes` with the byte at `offset` set to `value`.
std::string withByte(std::string bytes, std::size_t offset, int value) {
  // Replaces one character by one, so the size stays the same as long as the offset is inside the
  // string; an offset equal to the size would append instead. Of the value just the low byte is
  // kept.
  bytes.replace(offset, 1, 1, static_cast<char>(value));
  return bytes;
}

// Sets the checksum of `bytes`, a retain file, to match what they hold.
std::string withChecksum(std::string bytes) {
  // The checksum is the last four bytes and covers all the bytes before them. The string must hold
  // at least four bytes, or this subtraction wraps round.
  const std::size_t at = bytes.size() - 4;
  const std::uint32_t crc = crc32(std::string_view(bytes).substr(0, at));
  for (std::size_t i = 0; i < 4; ++i) {
    // Low byte first, as the format stores its numbers: a checksum of 0xcbf43926 would end the
    // file with 26 39 f4 cb.
    bytes = withByte(bytes, at + i, static_cast<int>((crc >> (8 * i)) & 0xffU));
  }
  return bytes;
}

// The low `bytes` bytes of the value, lowest first: littleEndian(458, 4) is ca 01 00 00, since 458
// is 0x1ca. Higher bytes are dropped silently. At most 8 bytes may be asked for, as a shift by 64
// is undefined.
std::string littleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xffU);
  }
  return out;
}

// The program of the saves of these tests.
SavedProgram someProgram() {
  // a and Xosc stand before the program's own names, the order in which savedProgram gives them.
  // someRecords() repeats these three cells by hand and tailWith() the file name and the digest,
  // so a change here has to be made there too.
  return {
      "ctl.int",
      0x12345678,
      {{"a", Memory::int16s, 0}, {"Xosc", Memory::bits, 1}, {"line.target", Memory::int16s, 16}}};
}
// 2027-01-01T00:00:00Z.
constexpr std::int64_t someTime = 1798761600;

std::string encoded(const Memories& memories) {
  return encodeRetainFile(memories, someProgram(), someTime);
}

// A file of version 2 with someMemories() and `tail` after the memories and the length (from the
// time to the named cells): the length and the checksum made to match.
std::string versionTwoWith(const std::string& tail) {
  // The first 400 bytes are the header of 16, the 128 bits at a byte each and the 128 int16s at
  // two bytes each. They do not depend on the program, so they can be taken from any encoded file
  // with these memories.
  std::string bytes = encoded(someMemories()).substr(0, 400);
  // The length counts the whole file, itself and the checksum included: with the 50 bytes of
  // someProgram()'s tail it is 400 + 4 + 50 + 4 = 458. "CRC!" merely keeps the place of the four
  // bytes that withChecksum() overwrites.
  bytes += littleEndian(400 + 4 + tail.size() + 4, 4) + tail + "CRC!";
  return withChecksum(bytes);
}

// The tail of someProgram() saved at someTime, with `count` and `records` in place of its named
// cells, and `file` as its program file's name.
std::string tailWith(std::uint64_t count, const std::string& records,
                     const std::string& file = "ctl.int") {
  // Time, digest, length of the file name, the name, count, records. The count is passed apart
  // from the records so that a case can make the two disagree. With no name and no records the
  // tail is 8 + 4 + 2 + 4 = 18 bytes, which makes 426 the least size of a file of version 2.
  return littleEndian(someTime, 8) + littleEndian(0x12345678, 4) + littleEndian(file.size(), 2) +
         file + littleEndian(count, 4) + records;
}

std::string record(int memory, int cell, const std::string& name) {
  // Three single bytes, then the name without a terminator: the memory (0 for bits, 1 for int16s),
  // the cell, and the length of the name. record(1, 16, "line.target") is thus 14 bytes. Nothing
  // is checked here, since the refusal cases need records that break the rules.
  std::string out;
  out += static_cast<char>(memory);
  out += static_cast<char>(cell);
  out += static_cast<char>(name.size());
  return out + name;
}

// The named cells of someProgram() as records.
std::string someRecords() {
  return record(1, 0, "a") + record(0, 1, "Xosc") + record(1, 16, "line.target");
}

// What the retain file at `path` holds; fails the test when it is refused.
RetainContents decodedFile(const std::filesystem::path& path) {
  std::string problem;
  const std::optional<RetainContents> decoded = decodeRetainFile(contents(path), problem);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works in void functions
  // alone. After a refusal the caller goes on with empty contents, and the test is already marked
  // as failed.
  EXPECT_TRUE(decoded) << problem;
  return decoded.value_or(RetainContents{});
}

TEST(RetainFile, HoldsBothMemoriesAndItsProgramInItsDocumentedLayout) {
  const std::string bytes = encoded(someMemories());
  const std::string tail = tailWith(3, someRecords());
  // Has to hold before the lines below index into the string, hence ASSERT.
  ASSERT_EQ(bytes.size(), 400 + 4 + tail.size() + 4);
  // The mark of 8 bytes, the version in four, then the counts of bits and of int16s in two each,
  // 0x80 being 128. The size is given to the string because the literal holds zero bytes, at the
  // first of which it would otherwise end.
  EXPECT_EQ(bytes.substr(0, 16), std::string("ZQRETAIN\2\0\0\0\x80\0\x80\0", 16));
  // Bits start at offset 16 with one byte for each cell, so bits[3] is byte 19.
  EXPECT_EQ(bytes[16 + 3], 1);
  // The int16s follow the 128 bit bytes, at 16 + 128 = 144, in two's complement with the low byte
  // first: 500 is f4 01, -1 is ff ff, 32767 is ff 7f and -32768 is 00 80.
  EXPECT_EQ(bytes.substr(144, 8), std::string("\xf4\x01\xff\xff\xff\x7f\x00\x80", 8));
  EXPECT_EQ(bytes.substr(400, 4), littleEndian(bytes.size(), 4));
  EXPECT_EQ(bytes.substr(404, tail.size()), tail);
  // Ties the two builders together: the refusal cases start from versionTwoWith(), and their
  // messages mean something only if it yields a valid file when its tail is valid.
  EXPECT_EQ(bytes, versionTwoWith(tail));
  std::string problem;
  const std::optional<RetainContents> decoded = decodeRetainFile(bytes, problem);
  ASSERT_TRUE(decoded) << problem;
  EXPECT_EQ(*decoded, (RetainContents{2, someMemories(), someProgram(), someTime}));
}

TEST(RetainFile, TheDigestIsTheCrcOfTheTableAsTheFileStoresIt) {
  Program program;
  // One row of five numbers at two bytes each fills the first 10 bytes of the stored table: 6
  // becomes 06 00 and -1 becomes ff ff. The rest of the 10240 bytes is zero, as the rows left
  // alone are.
  program.table[0] = {6, 1, 0, 0, -1};
  std::string table(10240, '\0');
  table.replace(0, 10, std::string("\x06\0\x01\0\0\0\0\0\xff\xff", 10));
  EXPECT_EQ(tableDigest(program), crc32(table));
  // Set after the digest was compared, while the expected program below still uses the checksum of
  // the same table: the digest covers the table alone, and neither the two addresses nor the names
  // change it.
  program.addressOfA = 2;
  program.addressOfXosc = 5;
  program.names = {{"n", Memory::int16s, 1}};
  const SavedProgram expected{
      "ctl.int",
      crc32(table),
      {{"a", Memory::int16s, 2}, {"Xosc", Memory::bits, 5}, {"n", Memory::int16s, 1}}};
  // a and Xosc are not in the program's list of names; savedProgram makes their entries from the
  // two addresses and puts them before that list.
  EXPECT_EQ(savedProgram("ctl.int", program), expected);
}

// A count of seconds since the epoch and the text expected for it. The name becomes part of the
// test's name, so it may hold letters and digits only.
struct TimeCase {
  const char* name;
  std::int64_t seconds;
  const char* text;
};

class UtcTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimes, AreWrittenInIsoForm) { EXPECT_EQ(utcTime(GetParam().seconds), GetParam().text); }

// LeapDay is the last second of 29 February in a year divisible by 400, which is a leap year
// although it is divisible by 100. LastSecond is the end of the four-digit years and does not fit
// in 32 bits. A negative count gives the epoch itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimes,
    ::testing::Values(TimeCase{"Epoch", 0, "1970-01-01T00:00:00Z"},
                      TimeCase{"LeapDay", 951782400 + 86399, "2000-02-29T23:59:59Z"},
                      TimeCase{"NewYear", someTime, "2027-01-01T00:00:00Z"},
                      TimeCase{"LastSecond", 253402300799, "9999-12-31T23:59:59Z"},
                      TimeCase{"BeforeTheEpochIsClamped", -5, "1970-01-01T00:00:00Z"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

// A file of format version 1, as zqserve wrote it before the format recorded the program: 137
// cycles of examples/triangle.int.
std::string version1() { return contents(E2E_DIR "/retain_v1.state"); }

// It keeps loading, with no program.
TEST(RetainFile, LoadsAFileOfFormatVersion1) {
  const std::string bytes = version1();
  // The 400 bytes of header and memories and then the checksum: version 1 has no length, time,
  // digest or names between them.
  ASSERT_EQ(bytes.size(), 404U);
  std::string problem;
  const std::optional<RetainContents> decoded = decodeRetainFile(bytes, problem);
  ASSERT_TRUE(decoded) << problem;
  Memories expected;
  expected.int16s[0] = 703;
  expected.int16s[1] = 37;
  expected.int16s[2] = 37;
  expected.bits[0] = 1;
  // What version 1 does not record comes back as no program and a time of 0. restoreAtStart() is
  // given the same form in the case of a version 1 file below.
  EXPECT_EQ(*decoded, (RetainContents{1, expected, std::nullopt, 0}));
}

TEST(RetainFile, ChecksumIsTheCommonCrc32) {
  // The published check value of this CRC, the one that zlib and PNG use. It pins polynomial, bit
  // order and final inversion, on which the reading of files already on a disk depends.
  EXPECT_EQ(crc32("123456789"), 0xcbf43926U);
  EXPECT_EQ(crc32(""), 0U);
}

// A file changed in one way and what the refusal says about it.
struct Refusal {
  const char* name;
  std::function<std::string(std::string)> change;  // of the file of someMemories(), someProgram()
  // The whole text, compared for equality. It has no "zqserve: 'path'" before it, because
  // decodeRetainFile() sees bytes and no path; readRetainFile() puts that in front.
  const char* problem;
};

// GoogleTest finds this by its name and argument type and prints a case by its name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RetainFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RetainFileRefusal, NamesTheProblem) {
  std::string problem;
  // Several faults can be present at once, so the expected text also fixes the order of the
  // checks. OtherSizes is cut to 340 bytes and keeps a stale checksum, yet the sizes must be
  // named: they are judged before both. The cases that look past the checksum remake it, or they
  // would all end in "its checksum does not match".
  EXPECT_FALSE(decodeRetainFile(GetParam().change(encoded(someMemories())), problem));
  EXPECT_EQ(problem, GetParam().problem);
}

// The file of version 2 whose tail is `tail`, whatever the file given.
std::function<std::string(std::string)> tailOf(const std::string& tail) {
  // The file passed in is ignored, as these cases need a tail built afresh. Length and checksum
  // are made to match, so the checks of the tail itself are reached. The tail is captured by
  // value, because the caller's string is gone by the time the test runs.
  return [tail](const std::string&) { return versionTwoWith(tail); };
}

// Some inputs are shaped to slip past an earlier check. RecordOfNoName has an extra "x", so that
// its 4 bytes are enough for one record and the count is accepted. RecordPastTheEnd leaves 8
// bytes, enough for two records of one-letter names, but its second name wants four letters and
// has one. FileNamePastTheEnd claims 60 bytes where 7 follow. OtherFormat is shorter than a header
// and is still called no retain file, while 3 bytes that agree with the mark count as cut short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetainFileRefusal,
    ::testing::Values(
        Refusal{"Empty", [](const std::string&) { return std::string(); },
                "is cut short: 0 bytes, less than a retain file's header"},
        Refusal{"WithinTheMark", [](const std::string& b) { return b.substr(0, 3); },
                "is cut short: 3 bytes, less than a retain file's header"},
        Refusal{"CutShort", [](const std::string& b) { return b.substr(0, b.size() - 1); },
                "is cut short: 457 of 458 bytes"},
        Refusal{"CutBeforeItsLength", [](const std::string& b) { return b.substr(0, 402); },
                "is cut short: 402 of at least 426 bytes"},
        Refusal{"Longer", [](const std::string& b) { return b + '\0'; },
                "is longer than the 458 bytes that it gives"},
        Refusal{"OtherFormat", [](const std::string&) { return std::string("$$ZQcode\n"); },
                "is no retain file"},
        Refusal{"LaterVersion",
                [](const std::string& b) { return withChecksum(withByte(b, 8, 3)); },
                "is of format version 3; this zqserve reads versions 1 and 2"},
        Refusal{"VersionZero", [](const std::string& b) { return withChecksum(withByte(b, 8, 0)); },
                "is of format version 0; this zqserve reads versions 1 and 2"},
        Refusal{
            "OtherSizes",
            [](const std::string& b) { return withByte(b, 12, 64).substr(0, 16 + 64 + 256 + 4); },
            "holds 64 bits and 128 int16s, not 128 of each"},
        Refusal{"FlippedBit", [](const std::string& b) { return withByte(b, 200, b[200] ^ 0x10); },
                "is damaged: its checksum does not match"},
        Refusal{"BitCellNeitherZeroNorOne",
                [](const std::string& b) { return withChecksum(withByte(b, 16 + 0x2a, 2)); },
                "is damaged: bits[02a] holds 2"},
        Refusal{"LengthBeyondAnyRetainFile",
                [](std::string b) {
                  // Offset 400 is where the length starts. The lambda takes its string by value
                  // since replace() changes it in place. The checksum is remade, so the length is
                  // the one thing wrong with the file.
                  return withChecksum(b.replace(400, 4, littleEndian(0xffffffffU, 4)));
                },
                "is damaged: it gives its length as 4294967295 bytes"},
        Refusal{"LengthBelowAnyRetainFile",
                [](std::string b) { return withChecksum(b.replace(400, 4, littleEndian(8, 4))); },
                "is damaged: it gives its length as 8 bytes"},
        Refusal{"TimeBeforeTheEpoch",
                tailOf(littleEndian(~std::uint64_t{0}, 8) + tailWith(3, someRecords()).substr(8)),
                "is damaged: its time of save is out of range"},
        Refusal{"FileNameLongerThanAnyPath", tailOf(tailWith(0, "", std::string(4097, 'p'))),
                "is damaged: the name of its program is 4097 bytes long"},
        Refusal{"FileNamePastTheEnd",
                tailOf(tailWith(0, "").substr(0, 12) + littleEndian(60, 2) + "ctl.int"),
                "is damaged: the name of its program is 60 bytes long"},
        Refusal{"CountPastTheEnd", tailOf(tailWith(0xffffffffU, someRecords())),
                "is damaged: it counts 4294967295 named cells, more than it holds"},
        Refusal{"RecordPastTheEnd",
                tailOf(tailWith(2, record(1, 0, "a") + record(0, 1, "Xosc").substr(0, 4))),
                "is damaged: its named cells run past its end"},
        Refusal{"RecordOfAThirdMemory", tailOf(tailWith(1, record(2, 0, "a"))),
                "is damaged: its named cell 1 is no cell of a name"},
        Refusal{"RecordOfACellPastTheMemory",
                tailOf(tailWith(2, record(1, 0, "a") + record(1, 128, "x"))),
                "is damaged: its named cell 2 is no cell of a name"},
        Refusal{"RecordOfNoName", tailOf(tailWith(1, record(1, 0, "") + "x")),
                "is damaged: its named cell 1 is no cell of a name"},
        Refusal{"RecordOfANameTooLong", tailOf(tailWith(1, record(1, 0, std::string(59, 'n')))),
                "is damaged: its named cell 1 is no cell of a name"},
        Refusal{"RecordOfNoNameCharacters", tailOf(tailWith(1, record(1, 0, "a b\n"))),
                "is damaged: its named cell 1 is no cell of a name"},
        Refusal{"NameGivenTwice", tailOf(tailWith(2, record(1, 0, "a") + record(1, 3, "a"))),
                "is damaged: it names a twice"},
        Refusal{"BytesAfterTheNamedCells", tailOf(tailWith(1, record(1, 0, "a") + "xy")),
                "is damaged: 2 bytes follow its named cells"},
        Refusal{"Version1Longer", [](const std::string&) { return version1() + '\0'; },
                "is longer than the 404 bytes of a retain file of format version 1"},
        Refusal{"Version1CutShort", [](const std::string&) { return version1().substr(0, 403); },
                "is cut short: 403 of 404 bytes"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A torn write leaves a prefix, a flipped bit on the disk a changed byte: none may be read as
// memories, in a file of either version.
TEST(RetainFile, RefusesEveryPrefixAndEveryFlippedBit) {
  for (const std::string& bytes : {encoded(someMemories()), version1()}) {
    std::string problem;
    // The file must load unharmed first; otherwise each refusal below could have a reason other
    // than the change made.
    ASSERT_TRUE(decodeRetainFile(bytes, problem)) << problem;
    // Stops one short of the full size, which is the one prefix that is valid. Length 0 is
    // included: a file that was created and never written.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_FALSE(decodeRetainFile(bytes.substr(0, length), problem)) << length;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string flipped = bytes;
        // The changed byte is not followed by a new checksum, so this covers the checksum bytes
        // too. A CRC finds each single flipped bit, wherever it is.
        flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
        EXPECT_FALSE(decodeRetainFile(flipped, problem)) << "byte " << i << " bit " << bit;
      }
    }
  }
}

TEST(RetainFile, ReadingTellsAMissingFileFromARefusedOne) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const RetainRead missing = readRetainFile(path);
  // A missing file is told by `exists` alone: it has no memories either, just like a refused one,
  // so a caller that looked at the memories only would mix up the two.
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.memories);

  // 100 bytes are past the header of 16, so the version is known and the message can name the 426
  // bytes that a file of version 2 has at least.
  write(path, encoded(someMemories()).substr(0, 100));
  const RetainRead refused = readRetainFile(path);
  EXPECT_TRUE(refused.exists);
  EXPECT_FALSE(refused.memories);
  EXPECT_EQ(refused.message, "zqserve: '" + path + "' is cut short: 100 of at least 426 bytes\n");
  // Marks a refusal that is due to the bytes in the file, in contrast to the folder below, where
  // there are no bytes to judge.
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
  // "old" is no retain file, yet open() gives no message: with true as its second argument it does
  // not insist on contents that can be read.
  ASSERT_EQ(file.open(path, true, someProgram()).message, "");
  // The suffix of the temporary is passed in and not drawn at random, so a test can foresee the
  // name that the save will use.
  ASSERT_EQ(file.save(someMemories(), someProgram(), someTime, "abc123"), "");
  EXPECT_EQ(contents(path), encoded(someMemories()));
  const RetainRead read = readRetainFile(path);
  ASSERT_TRUE(read.memories) << read.message;
  EXPECT_EQ(*read.memories, someMemories());
  // Counts the entries of the folder. One means that the temporary is gone, and also that the hold
  // leaves no lock file beside the retain file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RetainFile, SaveThatFailsKeepsWhatWasThereAndLeavesNoTemporary) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  write(path, encoded(someMemories()));
  RetainFile file;
  ASSERT_EQ(file.open(path, false, someProgram()).message, "");
  // A folder where the temporary should be made: the save fails before it writes anything.
  std::filesystem::create_directory(temporaryName(path, "abc123"));
  // Cleared memories are offered, which differ from those on the disk, so the next comparison
  // would notice a save that wrote in spite of its error.
  EXPECT_NE(file.save(Memories{}, someProgram(), someTime, "abc123"), "");
  EXPECT_EQ(contents(path), encoded(someMemories()));
  // The obstacle goes first, so that the count below sees just what open() and save() left in the
  // folder.
  std::filesystem::remove(temporaryName(path, "abc123"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  // No folder to make the file in: refused at the start.
  const std::string nowhere = (folder / "no" / "state").string();
  const std::string message = RetainFile().open(nowhere, false, someProgram()).message;
  EXPECT_TRUE(message.starts_with("zqserve: couldn't create '" + nowhere + "': ")) << message;
}

TEST(RetainFile, AMissingFileIsMadeAtTheStartHoldingClearedMemories) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  RetainFile file;
  const RetainRead read = file.open(path, false, someProgram());
  ASSERT_EQ(read.message, "");
  // Compares an optional with a value, so it fails also when no memories were read. The run starts
  // with cleared memories although there was no file to read them from.
  EXPECT_EQ(read.memories, Memories{});
  const RetainContents made = decodedFile(path);
  EXPECT_EQ(made.memories, Memories{});
  EXPECT_EQ(made.program, someProgram());
  EXPECT_EQ(read.contents->program, someProgram());
}

// One zqserve at a time: the file is held from the start, and each save takes the hold along to
// the new file that takes its place.
TEST(RetainFile, IsHeldByOneRunAtATimeAcrossItsSaves) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const std::string inUse = "zqserve: '" + path + "' is in use by another zqserve\n";
  // An optional, so that the first run can be ended in the middle of the test by reset(), which
  // destroys the RetainFile and with it the hold.
  std::optional<RetainFile> first;
  first.emplace();
  ASSERT_EQ(first->open(path, false, someProgram()).message, "");
  EXPECT_EQ(RetainFile().open(path, false, someProgram()).message, inUse);
  // True as the second argument passes over unreadable contents, but not over the hold of another
  // run.
  EXPECT_EQ(RetainFile().open(path, true, someProgram()).message, inUse);
  ASSERT_EQ(first->save(someMemories(), someProgram(), someTime, "abc123"), "");
  // Asked again after the save, because the path now names a different file: a hold left on the
  // replaced one would let this start in.
  EXPECT_EQ(RetainFile().open(path, false, someProgram()).message, inUse);
  // Reading alone, as --show does, needs no hold.
  EXPECT_EQ(readRetainFile(path).memories, someMemories());
  first.reset();
  RetainFile second;
  const RetainRead read = second.open(path, false, someProgram());
  EXPECT_EQ(read.message, "");
  EXPECT_EQ(read.memories, someMemories());
}

TEST(RetainFile, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
  const std::filesystem::path folder = testing::makeFolder();
  std::filesystem::create_directory(folder / "persist");
  write(folder / "persist" / "state.bin", encoded(someMemories()));
  std::error_code error;
  // The target is relative and is resolved from the folder of the link, not from the working
  // directory of the test. The overload with an error code lets the test be skipped where links
  // cannot be made.
  std::filesystem::create_symlink("persist/state.bin", folder / "link.bin", error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here";
  }
  {
    // Lives in a block of its own, so its hold has ended before the files are looked at below.
    RetainFile file;
    const RetainRead read = file.open((folder / "link.bin").string(), false, someProgram());
    ASSERT_EQ(read.message, "");
    EXPECT_EQ(read.memories, someMemories());
    ASSERT_EQ(file.save(Memories{}, someProgram(), someTime, "abc123"), "");
  }
  // Putting the new file in place under the link's own name would have turned the link into a
  // regular file and left state.bin with the old memories.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.bin"));
  EXPECT_EQ(contents(folder / "persist" / "state.bin"), encoded(Memories{}));
  // A dangling link: the file it names is made, as an output file's would be.
  std::filesystem::create_symlink("persist/new.bin", folder / "dangling.bin");
  RetainFile file;
  ASSERT_EQ(file.open((folder / "dangling.bin").string(), false, someProgram()).message, "");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.bin"));
  EXPECT_EQ(decodedFile(folder / "persist" / "new.bin").memories, Memories{});
}

#ifndef _WIN32
TEST(RetainFile, SaveKeepsTheModeAndTheOwner) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  write(path, encoded(Memories{}));
  // The save puts a new file in place of this one, so the mode has to be carried over to it on
  // purpose. It is set with chmod because the umask does not affect that.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // Giving a file to another user needs root, so the owner is checked only in such a run; the mode
  // is checked in both.
  const bool root = geteuid() == 0;
  // As root, the file of another user (nobody's) stays theirs.
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  RetainFile file;
  ASSERT_EQ(file.open(path, false, someProgram()).message, "");
  ASSERT_EQ(file.save(someMemories(), someProgram(), someTime, "abc123"), "");
  // The word struct is needed: the function stat has the same name and hides the type.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask keeps the permission bits, with setuid, setgid and sticky, and drops the file type
  // that st_mode also holds.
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

// Opening a FIFO for reading normally blocks until a writer comes. No writer ever comes here, so a
// plain open would hang this test and not fail it.
TEST_P(RetainFileNotRegular, IsRefusedWithoutWaiting) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "node").string();
  if (!GetParam().make(path)) {
    GTEST_SKIP() << "making a device node needs root";
  }
  const std::string refusal = "zqserve: '" + path + "' is not a regular file\n";
  EXPECT_EQ(readRetainFile(path).message, refusal);
  // Refused even with true as the second argument, which otherwise lets a start replace contents
  // that it cannot read.
  EXPECT_EQ(RetainFile().open(path, true, someProgram()).message, refusal);
  struct stat info {};
  // lstat, so that a link put in the place of the node would be seen as a link. The node must
  // still be there and must not have become a regular file.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_FALSE(S_ISREG(info.st_mode));
  // Through a link too.
  std::filesystem::create_symlink("node", folder / "link");
  EXPECT_EQ(RetainFile().open((folder / "link").string(), true, someProgram()).message,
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
  // The first argument is the path of the retain file, the second a bare entry of its folder. To
  // match, an entry must be the file's name, ".zqserve-save-" and exactly six letters or digits;
  // being strict matters, since a match makes a file a candidate for removal.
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
  // 255 is the usual limit of a file name. The ending ".zqserve-save-abc123" takes 20 characters,
  // which leaves 235 for the part before it, so the 300 of the original cannot be kept whole.
  EXPECT_EQ(name.size(), 255U);
  // isTemporaryName() has to allow for the same shortening as temporaryName(), or the leftovers of
  // files with long names would never be recognised.
  EXPECT_TRUE(isTemporaryName(path, name));
  EXPECT_EQ(randomSuffix().size(), 6U);
  EXPECT_TRUE(isTemporaryName(
      path, std::filesystem::path(temporaryName(path, randomSuffix())).filename().string()));
}

// Only what a save of zqserve's left behind goes: its name and what it holds tell.
TEST(RetainFile, LeftoverTemporariesAreRemovedAndNothingElse) {
  const std::filesystem::path folder = testing::makeFolder();
  const std::string path = (folder / "state").string();
  const std::string saved = encoded(someMemories());
  for (const char* name : {"state", "state.zqserve-save-abc123", "state.zqserve-save-abc",
                           "other.zqserve-save-abc123", "state.tmp-backup", "notes"}) {
    write(folder / name, saved);
  }
  // The suffixes from here on all have six characters, so the names match and the contents decide.
  // A complete file, the start of one and an empty file count as leftovers. "ZQRkeep" agrees with
  // the mark for three bytes and then departs from it, and "longer" has bytes after a complete
  // file: both stay.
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
  // The int16s come before the bits, the reverse of their order in the file. Cells are numbered
  // with three hexadecimal digits, so cell 127 is 07f, while values are decimal. Zero cells are
  // left out, and cleared memories therefore give an empty text.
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

// A start with --retain and what it makes of the file.
struct StartCase {
  const char* name;
  bool version1;  // the file of someMemories() is of version 1, else saved by someProgram()
  SavedProgram starting;
  // Looked at only when the start is not refused.
  const char* restored;
  const char* refusal;
  // Pairs of a cell and its value after the start, in contrast to the saved memories. An empty
  // list says that the memories come through unchanged.
  std::vector<std::pair<int, std::int16_t>> int16s;  // the cells of the start that differ
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

class RestoreAtStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RestoreAtStart, SaysWhatItDid) {
  const StartCase& test = GetParam();
  // line.target holds 77.
  Memories saved = someMemories();
  saved.int16s[0x10] = 77;
  RetainContents contents{2, saved, someProgram(), someTime};
  if (test.version1) {
    // The same memories without a program or a time, as decodeRetainFile() gives them for a file
    // of version 1.
    contents = RetainContents{1, saved, {}, 0};
  }
  const RetainedStart start = restoreAtStart(contents, test.starting, "state");
  EXPECT_EQ(start.refusal, test.refusal);
  if (start.refusal.empty()) {
    EXPECT_EQ(start.restored, test.restored);
  }
  // Starts from the saved memories, so each cell that a case does not list must be unchanged. This
  // holds for a refused start too: the memories it returns are the saved ones.
  Memories expected = saved;
  for (const auto& [cell, value] : test.int16s) {
    expected.int16s[static_cast<std::size_t>(cell)] = value;
  }
  EXPECT_EQ(start.memories, expected);
}

// A program of new.int with `names` after a and Xosc, and the digest `digest`.
SavedProgram programWith(std::uint32_t digest, std::vector<CellName> names) {
  // The file name differs from that of someProgram(), and so does the digest, 1 in place of
  // 0x12345678. a and Xosc keep their cells, so that a case shows just what its own names do.
  SavedProgram program{"new.int", digest, {{"a", Memory::int16s, 0}, {"Xosc", Memory::bits, 1}}};
  program.names.insert(program.names.end(), names.begin(), names.end());
  return program;
}

// In AnotherProgramWhoseNamesMove, line.target goes from int16s 0x10 to 0x15 and takes its 77
// along; speed now owns 0x10 and starts at 0, not with the 77 of another name. A file of version 1
// has no names to go by, so its cells are restored by number. A name that goes from int16s to bits
// stops the start altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreAtStart,
    ::testing::Values(
        StartCase{"TheSameProgram",
                  false,
                  someProgram(),
                  "restored from 'state' (saved by 'ctl.int' at 2027-01-01T00:00:00Z)",
                  "",
                  {}},
        StartCase{"AFileOfVersion1",
                  true,
                  someProgram(),
                  "restored from 'state' (of format version 1, which does not record its "
                  "program: every cell by number)",
                  "",
                  {}},
        StartCase{"AnotherProgramWhoseNamesMove",
                  false,
                  programWith(1, {{"line.target", Memory::int16s, 0x15},
                                  {"speed", Memory::int16s, 0x10}}),
                  "restored from 'state' (saved by 'ctl.int' at 2027-01-01T00:00:00Z, another "
                  "program); moved line.target int16s[010] -> int16s[015]; cleared speed "
                  "int16s[010] (held by line.target before)",
                  "",
                  {{0x15, 77}, {0x10, 0}}},
        StartCase{"AnotherTableWithTheSameNames",
                  false,
                  programWith(1, {{"line.target", Memory::int16s, 0x10}}),
                  "restored from 'state' (saved by 'ctl.int' at 2027-01-01T00:00:00Z, another "
                  "program: no name moved)",
                  "",
                  {}},
        StartCase{"ANameWhoseMemoryChanged",
                  false,
                  programWith(1, {{"line.target", Memory::bits, 0x10}}),
                  "",
                  "zqserve: 'state' was saved by 'ctl.int' at 2027-01-01T00:00:00Z: line.target "
                  "was int16s[010] and is bits[010] now: a name cannot change its memory\n",
                  {}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zq
