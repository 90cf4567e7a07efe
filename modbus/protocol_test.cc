/*
 * Runs request bytes through answerFrame() and input bytes through checkFrame(), and compares the
 * results with tables of expected bytes. For an answer case, frameOf() puts a header before the
 * function's bytes, answerFrame() works on a fresh patterned copy of the memories, and answerPdu()
 * checks the answer's header and strips it. The memories are then compared whole with a second
 * patterned copy to which the case's own change was applied. A further test reads the same table
 * against servedFunctions(), so that the table and the functions served cannot drift apart. The
 * remaining tests cover what a single table row cannot show, such as two answers in one buffer.
 */
#include "modbus/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace zq::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cell of Xosc in every case.
constexpr int xosc = 5;

// Memories with a pattern that each read shows: every third bit set, int16s from -3000 up in
// steps of 100 (so both signs), the Xosc cell set.
Memories patterned() {
  Memories memories;
  // Gives values that the expected answers can be traced to: int16s[0] is -3000 (f448 in an
  // answer), int16s[29] is -100 (ff9c), int16s[30] is 0 and int16s[127] is 9700 (25e4). A change
  // to this formula means new bytes in the read cases.
  for (int i = 0; i < memorySize; ++i) {
    memories.bits[i] = i % 3 == 0 ? 1 : 0;
    memories.int16s[i] = static_cast<std::int16_t>(i * 100 - 3000);
  }
  // 5 is no multiple of 3, so the loop left this cell at 0. Set to 1, it shows a refused write
  // that clears it all the same.
  memories.bits[xosc] = 1;
  return memories;
}

// The totals' block and the window's.
std::array<Status, statusBlockCount> distinctStatus() {
  // Where a value's two halves are both nonzero they differ, so that swapped words show, and no
  // value occurs twice, so that a wrong field or the wrong block shows. Register 13, for example,
  // is the low word of the seventh value, 0x000b000c, and must read 000c; register 20 is the first
  // of the second block and must read 2122.
  return {
      Status{0x01020304, 5, 6, 0x00070008, 9, 10, 0x000b000c, 0xfffe0001, 0x00130014, 0x00150016},
      Status{0x21222324, 25, 26, 27, 28, 29, 30, 31, 0x00330034, 0x00350036}};
}

// A request frame: transaction 0x1234, unit 0x11 and the function's bytes.
Bytes frameOf(const Bytes& pdu, int transaction = 0x1234, int unit = 0x11) {
  // The length counts the unit identifier besides the function's bytes: a request of 5 bytes
  // states 6 and makes a frame of 12.
  const std::size_t length = pdu.size() + 1;
  // The vector starts as zeros, which leaves bytes 2 and 3, the protocol identifier, at the 0 that
  // Modbus asks for.
  Bytes frame(headerSize + pdu.size());
  frame[0] = static_cast<std::uint8_t>(transaction >> 8);
  frame[1] = static_cast<std::uint8_t>(transaction & 0xff);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length & 0xff);
  frame[6] = static_cast<std::uint8_t>(unit);
  std::copy(pdu.begin(), pdu.end(), frame.begin() + headerSize);
  return frame;
}

// The answer's bytes after its header, once the header is checked against the request's.
Bytes answerPdu(const Bytes& answer, int transaction = 0x1234, int unit = 0x11) {
  // The shortest answer is an exception: two bytes after the header, the code with its high bit
  // set and the exception's number.
  EXPECT_GE(answer.size(), headerSize + 2);
  // EXPECT_GE records a failure but goes on, so this return keeps the checks below from indexing
  // past the end of a short answer.
  if (answer.size() < headerSize) {
    return {};
  }
  EXPECT_EQ(answer[0], transaction >> 8);
  EXPECT_EQ(answer[1], transaction & 0xff);
  EXPECT_EQ(answer[2], 0);
  EXPECT_EQ(answer[3], 0);
  // Six bytes stand before the unit identifier and are not counted by the length. An exception's
  // answer of 9 bytes must therefore state 3.
  EXPECT_EQ((answer[4] << 8) | answer[5], static_cast<int>(answer.size() - 6));
  EXPECT_EQ(answer[6], unit);
  return {answer.begin() + headerSize, answer.end()};
}

// One request, the answer it must get and what it must change in the patterned memories
// (nothing, where `change` is empty).
struct AnswerCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores, as GoogleTest demands.
  std::string name;
  // The function code and its data; the header is added by frameOf().
  Bytes request;
  // What follows the header in the answer, an exception's two bytes included.
  Bytes answer;
  // Applied to the expected memories, not to those under test. It writes its values out, so that
  // an error in the decoding of the request is not repeated here.
  std::function<void(Memories&)> change = nullptr;
  bool readOnly = false;
  // The writes the permissions refuse and count.
  int refused = 0;
  // The writes may change only bits[010] to bits[01f] and int16s[020] to int16s[02f].
  bool masked = false;
};

// The mask of the masked cases.
WriteMask someWritable() {
  // Every flag starts false, so just the two ranges filled below can be written. The end of each
  // fill is exclusive: bits[0x1f] may change and bits[0x20] may not. The ranges differ between the
  // memories, so a check against the wrong memory's flags shows in the cases at the edges.
  WriteMask mask;
  std::fill(mask.bits.begin() + 0x10, mask.bits.begin() + 0x20, true);
  std::fill(mask.int16s.begin() + 0x20, mask.int16s.begin() + 0x30, true);
  return mask;
}

// Has no state of its own: the test's body builds memories, mask and data anew for each case, so
// the cases do not depend on their order.
class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AnswerAndChangeAsTheFunctionSays) {
  const AnswerCase& c = GetParam();
  Memories memories = patterned();
  // Data keeps a pointer to the mask and a reference to the memories, so both are declared before
  // it and live until the test ends.
  const WriteMask mask = someWritable();
  // Filled in the order of Data's members. The two left out keep their defaults: the count of
  // refused writes starts at 0, and no function is called after a write.
  Data data{memories, xosc, c.readOnly, distinctStatus(), c.masked ? &mask : nullptr};
  Bytes answer;
  answerFrame(frameOf(c.request), data, answer);
  EXPECT_EQ(answerPdu(answer), c.answer);
  // Counts the refusals by read-only mode and by the mask alone. A write refused for a bad value,
  // for a range past the map or for touching Xosc's cell ends before the mask is asked, so those
  // cases expect 0.
  EXPECT_EQ(data.refusedWrites, c.refused);
  // A fresh copy of the pattern, changed as the case says. A refused request has no change, so it
  // must leave the pattern as it was.
  Memories expected = patterned();
  if (c.change) {
    c.change(expected);
  }
  // Both memories are compared whole, for every case. This catches a write that lands in the wrong
  // cell or the wrong memory, and one that was partly done before it was refused.
  EXPECT_EQ(memories.bits, expected.bits);
  EXPECT_EQ(memories.int16s, expected.int16s);
}

// Every case of the table; the test of coverage below reads them too.
const std::vector<AnswerCase>& answerCases() {
  // Built on the first call and kept for the rest of the run, so the callers share one table and
  // the reference returned stays valid.
  static const std::vector<AnswerCase> cases{
      // Function 1 and 2: bits packed low bit first, the last byte padded with zeros; bits 0
      // to 9 of the pattern are 0, 3, 5 (Xosc), 6 and 9.
      AnswerCase{
          "ReadCoilsPacksLowBitFirst", {0x01, 0x00, 0x00, 0x00, 0x0a}, {0x01, 0x02, 0x69, 0x02}},
      AnswerCase{"ReadCoilsOfLastCell", {0x01, 0x00, 0x7e, 0x00, 0x02}, {0x01, 0x01, 0x01}},
      AnswerCase{"ReadCoilsPastTheMap", {0x01, 0x00, 0x7f, 0x00, 0x02}, {0x81, 0x02}},
      AnswerCase{"ReadCoilsOfNoBit", {0x01, 0x00, 0x00, 0x00, 0x00}, {0x81, 0x03}},
      AnswerCase{"ReadCoilsOfMoreThan2000", {0x01, 0x00, 0x00, 0x07, 0xd1}, {0x81, 0x03}},
      // 2000 is a quantity the function takes, past the map all the same.
      AnswerCase{"ReadCoilsOf2000", {0x01, 0x00, 0x00, 0x07, 0xd0}, {0x81, 0x02}},
      AnswerCase{
          "ReadDiscreteInputsAreTheBits", {0x02, 0x00, 0x00, 0x00, 0x0a}, {0x02, 0x02, 0x69, 0x02}},
      AnswerCase{"ReadDiscreteInputsOfMoreThan2000", {0x02, 0x00, 0x00, 0x07, 0xd1}, {0x82, 0x03}},
      AnswerCase{"ReadDiscreteInputsPastTheMap", {0x02, 0x00, 0x80, 0x00, 0x01}, {0x82, 0x02}},
      // Function 3: int16s as two's complement, high byte first.
      AnswerCase{"ReadHoldingRegisters",
                 {0x03, 0x00, 0x1d, 0x00, 0x02},
                 {0x03, 0x04, 0xff, 0x9c, 0x00, 0x00}},
      AnswerCase{"ReadHoldingRegistersOfLastCells",
                 {0x03, 0x00, 0x7e, 0x00, 0x02},
                 {0x03, 0x04, 0x25, 0x80, 0x25, 0xe4}},
      AnswerCase{"ReadHoldingRegistersPastTheMap", {0x03, 0x00, 0x04, 0x00, 0x7d}, {0x83, 0x02}},
      AnswerCase{"ReadHoldingRegistersOfMoreThan125", {0x03, 0x00, 0x00, 0x00, 0x7e}, {0x83, 0x03}},
      AnswerCase{"ReadHoldingRegistersOfNone", {0x03, 0x00, 0x00, 0x00, 0x00}, {0x83, 0x03}},
      // Function 4: the status, each value high word first.
      AnswerCase{"ReadInputRegistersOfCyclesAndOverruns",
                 {0x04, 0x00, 0x00, 0x00, 0x04},
                 {0x04, 0x08, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x05}},
      AnswerCase{"ReadInputRegistersOfTheReloads",
                 {0x04, 0x00, 0x0e, 0x00, 0x02},
                 {0x04, 0x04, 0xff, 0xfe, 0x00, 0x01}},
      AnswerCase{"ReadInputRegistersOfTheRollbacks",
                 {0x04, 0x00, 0x10, 0x00, 0x02},
                 {0x04, 0x04, 0x00, 0x13, 0x00, 0x14}},
      // The forces, in registers 18 and 19, are the last value.
      AnswerCase{"ReadInputRegistersOfTheLastValue",
                 {0x04, 0x00, 0x12, 0x00, 0x02},
                 {0x04, 0x04, 0x00, 0x15, 0x00, 0x16}},
      AnswerCase{
          "ReadInputRegistersOfALowWord", {0x04, 0x00, 0x0d, 0x00, 0x01}, {0x04, 0x02, 0x00, 0x0c}},
      // The window's block follows, its values in the same order.
      AnswerCase{"ReadInputRegistersOfTheWindowsCycles",
                 {0x04, 0x00, 0x13, 0x00, 0x03},
                 {0x04, 0x06, 0x00, 0x16, 0x21, 0x22, 0x23, 0x24}},
      AnswerCase{"ReadInputRegistersOfTheWindowsLastValues",
                 {0x04, 0x00, 0x24, 0x00, 0x04},
                 {0x04, 0x08, 0x00, 0x33, 0x00, 0x34, 0x00, 0x35, 0x00, 0x36}},
      AnswerCase{"ReadInputRegister40", {0x04, 0x00, 0x28, 0x00, 0x01}, {0x84, 0x02}},
      AnswerCase{"ReadInputRegistersOverTheEnd", {0x04, 0x00, 0x27, 0x00, 0x02}, {0x84, 0x02}},
      AnswerCase{"ReadInputRegistersOfMoreThan125", {0x04, 0x00, 0x00, 0x00, 0x7e}, {0x84, 0x03}},
      // Function 5: FF00 sets, 0000 clears, the answer repeats the request.
      AnswerCase{"WriteSingleCoilOn",
                 {0x05, 0x00, 0x07, 0xff, 0x00},
                 {0x05, 0x00, 0x07, 0xff, 0x00},
                 [](Memories& m) { m.bits[7] = 1; }},
      AnswerCase{"WriteSingleCoilOff",
                 {0x05, 0x00, 0x03, 0x00, 0x00},
                 {0x05, 0x00, 0x03, 0x00, 0x00},
                 [](Memories& m) { m.bits[3] = 0; }},
      AnswerCase{"WriteSingleCoilOfOtherValue", {0x05, 0x00, 0x07, 0x00, 0x01}, {0x85, 0x03}},
      AnswerCase{"WriteSingleCoilOfFF01", {0x05, 0x00, 0x07, 0xff, 0x01}, {0x85, 0x03}},
      // The value is checked before the address.
      AnswerCase{
          "WriteSingleCoilOfBadValuePastTheMap", {0x05, 0x00, 0x80, 0x12, 0x34}, {0x85, 0x03}},
      AnswerCase{"WriteSingleCoilPastTheMap", {0x05, 0x00, 0x80, 0xff, 0x00}, {0x85, 0x02}},
      AnswerCase{"WriteSingleCoilOfXosc", {0x05, 0x00, 0x05, 0x00, 0x00}, {0x85, 0x02}},
      // Function 6.
      AnswerCase{"WriteSingleRegisterNegative",
                 {0x06, 0x00, 0x10, 0x80, 0x00},
                 {0x06, 0x00, 0x10, 0x80, 0x00},
                 [](Memories& m) { m.int16s[16] = -32768; }},
      AnswerCase{"WriteSingleRegisterOfLastCell",
                 {0x06, 0x00, 0x7f, 0x00, 0x2a},
                 {0x06, 0x00, 0x7f, 0x00, 0x2a},
                 [](Memories& m) { m.int16s[127] = 42; }},
      AnswerCase{"WriteSingleRegisterPastTheMap", {0x06, 0x00, 0x80, 0x00, 0x01}, {0x86, 0x02}},
      // Register 5 is int16s[005], not the Xosc bit.
      AnswerCase{"WriteSingleRegisterOfXoscsNumber",
                 {0x06, 0x00, 0x05, 0x00, 0x01},
                 {0x06, 0x00, 0x05, 0x00, 0x01},
                 [](Memories& m) { m.int16s[5] = 1; }},
      // Function 15: the padding bits of the last byte write nothing.
      AnswerCase{"WriteMultipleCoils",
                 {0x0f, 0x00, 0x08, 0x00, 0x0a, 0x02, 0xf0, 0xfd},
                 {0x0f, 0x00, 0x08, 0x00, 0x0a},
                 [](Memories& m) {
                   // The first byte, f0, fills cells 8 to 15 from its low bit up: 8 to 11 get 0,
                   // 12 to 15 get 1. Of the second, fd, just the two lowest bits count: cell 16
                   // gets 1 and cell 17 gets 0. Its other six bits are set as well, so that a
                   // write running on past ten coils would change some of cells 18 to 23.
                   for (int i = 8; i < 18; ++i) {
                     // The conditional binds more loosely than `||`, so the whole condition before
                     // the question mark chooses between 1 and 0.
                     m.bits[i] = (i >= 12 && i < 16) || i == 16 ? 1 : 0;
                   }
                 }},
      AnswerCase{
          "WriteMultipleCoilsOfMoreThan1968", {0x0f, 0x00, 0x00, 0x07, 0xb1, 0xf7}, {0x8f, 0x03}},
      AnswerCase{"WriteMultipleCoilsWithAByteCountTooLow",
                 {0x0f, 0x00, 0x08, 0x00, 0x0a, 0x01, 0xff},
                 {0x8f, 0x03}},
      AnswerCase{"WriteMultipleCoilsWithAByteMore",
                 {0x0f, 0x00, 0x08, 0x00, 0x08, 0x01, 0xff, 0x00},
                 {0x8f, 0x03}},
      AnswerCase{"WriteMultipleCoilsWithAByteLess",
                 {0x0f, 0x00, 0x08, 0x00, 0x10, 0x02, 0xff},
                 {0x8f, 0x03}},
      AnswerCase{
          "WriteMultipleCoilsWithoutByteCount", {0x0f, 0x00, 0x08, 0x00, 0x01}, {0x8f, 0x03}},
      AnswerCase{
          "WriteMultipleCoilsPastTheMap", {0x0f, 0x00, 0x7f, 0x00, 0x02, 0x01, 0x03}, {0x8f, 0x02}},
      // Bits 4 to 6 take in Xosc's cell 5: none of them is written.
      AnswerCase{
          "WriteMultipleCoilsOverXosc", {0x0f, 0x00, 0x04, 0x00, 0x03, 0x01, 0x07}, {0x8f, 0x02}},
      // Function 16.
      AnswerCase{"WriteMultipleRegisters",
                 {0x10, 0x00, 0x02, 0x00, 0x02, 0x04, 0x00, 0x01, 0xff, 0xff},
                 {0x10, 0x00, 0x02, 0x00, 0x02},
                 [](Memories& m) {
                   // The pattern has -2800 and -2700 in these two cells, so each of the writes is
                   // visible.
                   m.int16s[2] = 1;
                   // The bytes ff ff, read as 16-bit two's complement.
                   m.int16s[3] = -1;
                 }},
      AnswerCase{"WriteMultipleRegistersOfMoreThan123",
                 {0x10, 0x00, 0x00, 0x00, 0x7c, 0xf8},
                 {0x90, 0x03}},
      AnswerCase{"WriteMultipleRegistersWithOddByteCount",
                 {0x10, 0x00, 0x02, 0x00, 0x01, 0x03, 0x00, 0x01, 0x02},
                 {0x90, 0x03}},
      AnswerCase{"WriteMultipleRegistersWithAValueMissing",
                 {0x10, 0x00, 0x02, 0x00, 0x02, 0x04, 0x00, 0x01},
                 {0x90, 0x03}},
      AnswerCase{"WriteMultipleRegistersPastTheMap",
                 {0x10, 0x00, 0x7f, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                 {0x90, 0x02}},
      // Function 23: the write comes first, the read sees it.
      AnswerCase{"ReadWriteMultipleRegisters",
                 {0x17, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x17, 0x06, 0xf4, 0x48, 0x12, 0x34, 0xf5, 0x10},
                 [](Memories& m) { m.int16s[1] = 0x1234; }},
      AnswerCase{"ReadWriteOfMoreThan125Read",
                 {0x17, 0x00, 0x00, 0x00, 0x7e, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x97, 0x03}},
      AnswerCase{"ReadWriteOfMoreThan121Written",
                 {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7a, 0xf4},
                 {0x97, 0x03}},
      AnswerCase{"ReadWriteWithAByteCountThatDisagrees",
                 {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x04, 0x12, 0x34},
                 {0x97, 0x03}},
      AnswerCase{"ReadWriteWritingPastTheMap",
                 {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x7f, 0x00, 0x02, 0x04, 0, 1, 0, 2},
                 {0x97, 0x02}},
      AnswerCase{"ReadWriteReadingPastTheMap",
                 {0x17, 0x00, 0x7f, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x97, 0x02}},
      // Requests of the wrong length.
      AnswerCase{"ReadWithAByteMore", {0x03, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x83, 0x03}},
      AnswerCase{"ReadWithAByteLess", {0x01, 0x00, 0x00, 0x00}, {0x81, 0x03}},
      AnswerCase{"FunctionAlone", {0x04}, {0x84, 0x03}},
      AnswerCase{
          "WriteSingleRegisterWithAByteMore", {0x06, 0x00, 0x01, 0x00, 0x01, 0x00}, {0x86, 0x03}},
      // Functions not served.
      AnswerCase{"UnknownFunction", {0x07}, {0x87, 0x01}},
      AnswerCase{"MaskWriteRegister", {0x16, 0x00, 0x01, 0xff, 0xff, 0x00, 0x00}, {0x96, 0x01}},
      AnswerCase{"FunctionZero", {0x00, 0x00, 0x00, 0x00, 0x01}, {0x80, 0x01}},
      AnswerCase{"FunctionWithTheExceptionBit", {0x83, 0x00, 0x00, 0x00, 0x01}, {0x83, 0x01}},
      // Read-only: every write gets 01, even one that is wrong otherwise; reads go on.
      AnswerCase{"ReadOnlyWriteSingleCoil",
                 {0x05, 0x00, 0x07, 0xff, 0x00},
                 {0x85, 0x01},
                 nullptr,
                 true,
                 1},
      AnswerCase{"ReadOnlyWriteSingleRegister",
                 {0x06, 0x00, 0x01, 0x00, 0x01},
                 {0x86, 0x01},
                 nullptr,
                 true,
                 1},
      AnswerCase{"ReadOnlyWriteMultipleCoils",
                 {0x0f, 0x00, 0x08, 0x00, 0x01, 0x01, 0x01},
                 {0x8f, 0x01},
                 nullptr,
                 true,
                 1},
      AnswerCase{"ReadOnlyWriteMultipleRegisters",
                 {0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x01},
                 {0x90, 0x01},
                 nullptr,
                 true,
                 1},
      AnswerCase{"ReadOnlyReadWrite",
                 {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x97, 0x01},
                 nullptr,
                 true,
                 1},
      AnswerCase{"ReadOnlyWriteOfWrongLength", {0x06, 0x00}, {0x86, 0x01}, nullptr, true, 1},
      AnswerCase{"ReadOnlyReadHoldingRegisters",
                 {0x03, 0x00, 0x1e, 0x00, 0x01},
                 {0x03, 0x02, 0x00, 0x00},
                 nullptr,
                 true},
      // With the writes limited to some cells: a write inside them, a write outside or across
      // their edge (02, counted, nothing of it written), reads anywhere; the checks of values
      // come first and count nothing.
      AnswerCase{"MaskedWriteSingleCoilInside",
                 {0x05, 0x00, 0x10, 0xff, 0x00},
                 {0x05, 0x00, 0x10, 0xff, 0x00},
                 [](Memories& m) { m.bits[0x10] = 1; },
                 false,
                 0,
                 true},
      AnswerCase{"MaskedWriteSingleCoilOutside",
                 {0x05, 0x00, 0x0f, 0xff, 0x00},
                 {0x85, 0x02},
                 nullptr,
                 false,
                 1,
                 true},
      AnswerCase{"MaskedWriteSingleCoilOfAWrongValue",
                 {0x05, 0x00, 0x0f, 0x12, 0x34},
                 {0x85, 0x03},
                 nullptr,
                 false,
                 0,
                 true},
      AnswerCase{"MaskedWriteSingleRegisterInside",
                 {0x06, 0x00, 0x2f, 0x00, 0x07},
                 {0x06, 0x00, 0x2f, 0x00, 0x07},
                 [](Memories& m) { m.int16s[0x2f] = 7; },
                 false,
                 0,
                 true},
      AnswerCase{"MaskedWriteSingleRegisterOutside",
                 {0x06, 0x00, 0x30, 0x00, 0x07},
                 {0x86, 0x02},
                 nullptr,
                 false,
                 1,
                 true},
      AnswerCase{"MaskedWriteMultipleCoilsInside",
                 {0x0f, 0x00, 0x10, 0x00, 0x10, 0x02, 0xff, 0xff},
                 {0x0f, 0x00, 0x10, 0x00, 0x10},
                 [](Memories& m) { std::fill(m.bits.begin() + 0x10, m.bits.begin() + 0x20, 1); },
                 false,
                 0,
                 true},
      AnswerCase{"MaskedWriteMultipleCoilsAcrossTheEdge",
                 {0x0f, 0x00, 0x1e, 0x00, 0x03, 0x01, 0x07},
                 {0x8f, 0x02},
                 nullptr,
                 false,
                 1,
                 true},
      AnswerCase{"MaskedWriteMultipleRegistersAcrossTheEdge",
                 {0x10, 0x00, 0x1f, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                 {0x90, 0x02},
                 nullptr,
                 false,
                 1,
                 true},
      AnswerCase{"MaskedReadWriteReadingOutside",
                 {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x17, 0x02, 0xf4, 0x48},
                 [](Memories& m) { m.int16s[0x20] = 0x1234; },
                 false,
                 0,
                 true},
      AnswerCase{"MaskedReadWriteWritingOutside",
                 {0x17, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x12, 0x34},
                 {0x97, 0x02},
                 nullptr,
                 false,
                 1,
                 true},
      AnswerCase{"MaskedReadCoilsOutside",
                 {0x01, 0x00, 0x00, 0x00, 0x0a},
                 {0x01, 0x02, 0x69, 0x02},
                 nullptr,
                 false,
                 0,
                 true}};
  return cases;
}

// Takes the whole table, so a case added to answerCases() runs without being listed anywhere else.
INSTANTIATE_TEST_SUITE_P(Functions, Answers, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           // Names each test after its case instead of its index, so a failure
                           // points to the row of the table.
                           return info.param.name;
                         });

// Each function served has a case of the table that it answers, one that it refuses with an
// exception of its own checks, and, for a write, one refused while read-only: a function added
// to the table without its cases fails here.
TEST(Answers, CoverEveryFunctionServed) {
  // Goes by the list that the dispatch itself searches, not by a list of codes written here, so a
  // newly served function is asked for its cases at once.
  for (const Function& function : servedFunctions()) {
    // Tells whether the table has a case that calls this function, has the given read-only setting
    // and expects an answer that the predicate accepts. It searches the expected answers and sends
    // no request; that those answers are right is the parameterized test's business.
    const auto has = [&function](bool readOnly, const std::function<bool(const Bytes&)>& answer) {
      return std::ranges::any_of(answerCases(), [&](const AnswerCase& c) {
        return c.request.at(0) == function.code && c.readOnly == readOnly && answer(c.answer);
      });
    };
    // The code with its high bit set marks an exception: function 0x17 is refused with 0x97.
    const int refused = function.code | 0x80;
    // An answer that starts with the plain code is the function's own, not an exception.
    EXPECT_TRUE(has(false, [&](const Bytes& a) { return a.at(0) == function.code; }))
        << "no case answered by function " << int{function.code};
    // Exception 01 is left out because the dispatch gives it before a handler runs; 02 and 03 come
    // from the handler's checks. The second byte is looked at just when the first marks an
    // exception, whose answers have two bytes.
    EXPECT_TRUE(has(false, [&](const Bytes& a) { return a.at(0) == refused && a.at(1) != 0x01; }))
        << "no case refused by the checks of function " << int{function.code};
    // Compares with `writes` rather than expecting true, so it holds both ways: a write needs a
    // case refused while read-only, and a read must have none. The read-only case of function 3 is
    // answered with data and so does not count as one.
    EXPECT_EQ(has(true,
                  [&](const Bytes& a) {
                    // `refused` is an int, which braces would not narrow to a byte without the
                    // cast.
                    return a == Bytes{std::uint8_t(refused), 0x01};
                  }),
              function.writes)
        << "a case of function " << int{function.code} << " while read-only";
  }
}

// An unserved function is enough here: the header is copied from the request before the function
// code is looked up, so an exception carries the same identifiers as any other answer.
TEST(Answers, EchoTheTransactionAndTheUnit) {
  Memories memories = patterned();
  // The empty braces give both status blocks zeros, and without a mask every cell may be written.
  Data data{memories, xosc, false, {}};
  // The least and the greatest unit a byte can hold: both are answered, as no unit is filtered
  // out. The two bytes of transaction 0xbeef differ, so an exchange of them would show.
  for (const int unit : {0x00, 0xff}) {
    Bytes answer;
    answerFrame(frameOf({0x07}, 0xbeef, unit), data, answer);
    EXPECT_EQ(answerPdu(answer, 0xbeef, unit), (Bytes{0x87, 0x01}));
  }
}

// Guards the two places where answering depends on the buffer's earlier size: the length, counted
// from the start of this answer, and the cut that takes back a refused function's output, which
// must stop at this answer's own header.
TEST(Answers, AppendToWhatIsWaiting) {
  // Two requests answered into one buffer: the second answer's length is its own.
  Memories memories = patterned();
  Data data{memories, xosc, false, {}};
  Bytes answers;
  answerFrame(frameOf({0x03, 0x00, 0x00, 0x00, 0x01}), data, answers);
  // An offset, not an iterator, because the second answer may make the vector reallocate. It is 11
  // here: 7 bytes of header and 4 of the function.
  const std::size_t first = answers.size();
  answerFrame(frameOf({0x07}), data, answers);
  // answerPdu() checks the stated length against the slice it is given: 5 for these 11 bytes. The
  // cast to a signed type suits the iterator's offset.
  EXPECT_EQ(answerPdu(Bytes(answers.begin(), answers.begin() + static_cast<long>(first))),
            (Bytes{0x03, 0x02, 0xf4, 0x48}));
  // These 9 bytes must state 3. A length taken from the whole buffer of 20 bytes would state 14.
  EXPECT_EQ(answerPdu(Bytes(answers.begin() + static_cast<long>(first), answers.end())),
            (Bytes{0x87, 0x01}));
}

// Reading and writing treat the cell differently: a read only tests it against 0, while a write
// replaces it with 0 or 1 and keeps nothing of the old value.
TEST(Answers, CoilWritesStoreOneForAnyCellThatReadsSet) {
  // A cell that a program left at a value other than 1 reads as set.
  Memories memories;
  // No coil write can store a 7, so the test puts it there directly.
  memories.bits[0] = 7;
  // With -1 no cell belongs to Xosc, so no coil write is refused on its account.
  Data data{memories, -1, false, {}};
  Bytes answer;
  answerFrame(frameOf({0x01, 0x00, 0x00, 0x00, 0x01}), data, answer);
  EXPECT_EQ(answerPdu(answer), (Bytes{0x01, 0x01, 0x01}));
  // answerFrame() appends, so without this the second answer would stand behind the first.
  answer.clear();
  // Writes two coils from one byte, ff; its upper six bits are padding.
  answerFrame(frameOf({0x0f, 0x00, 0x00, 0x00, 0x02, 0x01, 0xff}), data, answer);
  // 1 and not 7: the cell now holds what the coil write stores.
  EXPECT_EQ(memories.bits[0], 1);
  EXPECT_EQ(memories.bits[1], 1);
}

// What checkFrame() makes of the first bytes of an input.
struct FrameCase {
  // Used as the test's name, under the same rules as the name of an AnswerCase.
  std::string name;
  // Raw bytes from the front of a connection, header included; frameOf() is not used, so that a
  // case can hold a broken or unfinished header.
  Bytes input;
  FrameState state;
  // Needed for complete frames only; the other cases leave it at 0.
  std::size_t size = 0;
};

// Stateless as well: checkFrame() works on its input alone.
class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, AreJudgedByTheirHeader) {
  const FrameCase& c = GetParam();
  const FrameCheck check = checkFrame(c.input);
  EXPECT_EQ(check.state, c.state);
  // The size has a meaning only with a complete frame, so for the other states it is not compared.
  if (c.state == FrameState::complete) {
    EXPECT_EQ(check.size, c.size);
  }
}

// The cases lie on both sides of each limit. Five bytes are too few to judge, while six are enough
// to reject a wrong protocol or length before the rest arrives. A stated length of 2 makes a frame
// of 6 + 2 = 8 bytes, and bytes of the next frame behind it do not add to that size. Lengths 1 and
// 255 are just outside the range; 254 is inside it, but the 8 bytes given are far from the 260
// needed.
INSTANTIATE_TEST_SUITE_P(
    Headers, Frames,
    ::testing::Values(
        FrameCase{"Nothing", {}, FrameState::incomplete},
        FrameCase{"FiveBytes", {0, 1, 0, 0, 0}, FrameState::incomplete},
        FrameCase{"HeaderWithoutTheRest", {0, 1, 0, 0, 0, 6, 1}, FrameState::incomplete},
        FrameCase{"WholeFrame", {0, 1, 0, 0, 0, 2, 1, 7}, FrameState::complete, 8},
        FrameCase{
            "WholeFrameAndTheNextBegun", {0, 1, 0, 0, 0, 2, 1, 7, 0, 2}, FrameState::complete, 8},
        FrameCase{"ProtocolOne", {0, 1, 0, 1, 0, 6}, FrameState::notModbus},
        FrameCase{"ProtocolInTheHighByte", {0, 1, 1, 0, 0, 6}, FrameState::notModbus},
        FrameCase{"LengthOne", {0, 1, 0, 0, 0, 1}, FrameState::notModbus},
        FrameCase{"LengthZero", {0, 1, 0, 0, 0, 0}, FrameState::notModbus},
        FrameCase{"Length255", {0, 1, 0, 0, 0, 255}, FrameState::notModbus},
        FrameCase{"LengthInTheHighByte", {0, 1, 0, 0, 1, 0}, FrameState::notModbus},
        FrameCase{"Length254Incomplete", {0, 1, 0, 0, 0, 254, 1, 16}, FrameState::incomplete}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// The upper limit from the accepted side: a frame that states 254 is complete once all of its 260
// bytes are there.
TEST(Frames, OfTheGreatestLengthIsWhole) {
  Bytes frame = {0, 1, 0, 0, 0, 254};
  // Keeps the six bytes above and adds 254 more. Their value does not matter, as checkFrame()
  // reads nothing behind the length.
  frame.resize(greatestFrameSize, 0x10);
  const FrameCheck check = checkFrame(frame);
  EXPECT_EQ(check.state, FrameState::complete);
  EXPECT_EQ(check.size, greatestFrameSize);
}

}  // namespace
}  // namespace zq::modbus
