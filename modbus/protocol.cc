#include "modbus/protocol.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zq::modbus {

namespace {

// The 16-bit number at `offset`, high byte first as Modbus writes every number.
int wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Reads two bytes without a bounds check, so callers compare sizes first. Bytes 0x00 and 0x7e
  // give 126; the result is 0 to 65535, never negative.
  return (bytes[offset] << 8) | bytes[offset + 1];
}

void appendWord(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xffU));
  out.push_back(static_cast<std::uint8_t>(value & 0xffU));
}

// The limits of each function's quantities.
constexpr int greatestBitRead = 2000;
constexpr int greatestRegisterRead = 125;
// 1968 coils fill 246 bytes, as 123 registers do; with the six bytes in front that is 252, within
// the 253 a function may have.
constexpr int greatestCoilWrite = 1968;
constexpr int greatestRegisterWrite = 123;
constexpr int greatestReadWriteWrite = 121;
// The byte count is the last byte before the values of the multiple writes.
constexpr std::size_t writeHeaderSize = 6;
constexpr std::size_t readWriteHeaderSize = 10;
// The value of a single coil written on and off.
constexpr int coilOn = 0xff00;
constexpr int coilOff = 0x0000;

// Whether `count` cells from `start` lie within a map of `size` cells.
bool withinMap(int start, int count, int size) { return start + count <= size; }

// Whether `count` bits cells from `start` include the runtime's cell of Xosc.
bool touchesXosc(const Data& data, int start, int count) {
  // With no Xosc, -1 lies below any start that a request can state, so the result is false.
  return data.addressOfXosc >= start && data.addressOfXosc < start + count;
}

// Whether the writes may change the `count` cells of `memory` from `start`; a refusal is counted.
bool permitted(Data& data, Memory memory, int start, int count) {
  if (data.writable == nullptr || data.writable->allows(memory, start, count)) {
    return true;
  }
  ++data.refusedWrites;
  return false;
}

// The input register `index`: a register of one of the status blocks.
unsigned statusRegister(const std::array<Status, statusBlockCount>& blocks, int index) {
  const Status& status = blocks[static_cast<std::size_t>(index / statusBlockRegisters)];
  index %= statusBlockRegisters;
  const std::uint32_t value = status.*statusFields[static_cast<std::size_t>(index / 2)];
  return index % 2 == 0 ? value >> 16 : value & 0xffffU;
}

// Appends a byte count and the bits, the cell at `start` in the lowest bit of the first byte. Ten
// cells round up to (10 + 7) / 8 = 2 bytes; if cells 0, 3, 5, 6 and 9 are set, those are 0x69 and
// 0x02.
void appendBits(const Data& data, int start, int count, std::vector<std::uint8_t>& out) {
  const int bytes = (count + 7) / 8;
  out.push_back(static_cast<std::uint8_t>(bytes));
  for (int byte = 0; byte < bytes; ++byte) {
    unsigned packed = 0;
    // The second condition stops at `count`, which leaves the unused high bits of the last byte 0
    // and reads no cell past the range.
    for (int bit = 0; bit < 8 && byte * 8 + bit < count; ++bit) {
      if (data.memories.bits[start + byte * 8 + bit] != 0) {
        packed |= 1U << bit;
      }
    }
    out.push_back(static_cast<std::uint8_t>(packed));
  }
}

void appendRegisters(const Data& data, int start, int count, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    // Going through uint16_t keeps the two's complement bits: -100 is sent as 0xff 0x9c.
    appendWord(out, static_cast<std::uint16_t>(data.memories.int16s[start + i]));
  }
}

void storeRegisters(Data& data, int start, int count, std::span<const std::uint8_t> values) {
  for (int i = 0; i < count; ++i) {
    data.memories.int16s[start + i] =
        static_cast<std::int16_t>(wordAt(values, 2 * static_cast<std::size_t>(i)));
  }
}

// What appends the values of `count` cells of a table from `start`, their byte count first
// (appendBits(), appendRegisters(), appendStatus()).
using ReadAppender = void (*)(const Data& data, int start, int count,
                              std::vector<std::uint8_t>& out);

// The registers of the status blocks, as appendRegisters() those of `int16s`.
void appendStatus(const Data& data, int start, int count, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    appendWord(out, statusRegister(data.status, start + i));
  }
}

// Functions 1 to 4, a read of a table of `size` cells that `append` shows: start address and
// quantity (from 1 to `greatest`), nothing else.
template <int greatest, int size, ReadAppender append>
std::optional<Exception> answerRead(std::span<const std::uint8_t> pdu, Data& data,
                                    std::vector<std::uint8_t>& out) {
  if (pdu.size() != 5) {
    return Exception::illegalDataValue;
  }
  const int start = wordAt(pdu, 1);
  const int count = wordAt(pdu, 3);
  if (count < 1 || count > greatest) {
    return Exception::illegalDataValue;
  }
  if (!withinMap(start, count, size)) {
    return Exception::illegalDataAddress;
  }
  out.push_back(pdu[0]);
  append(data, start, count, out);
  return std::nullopt;
}

// Function 5: an address and a value, 0000 or FF00; the answer repeats the request.
std::optional<Exception> writeSingleCoil(std::span<const std::uint8_t> pdu, Data& data,
                                         std::vector<std::uint8_t>& out) {
  if (pdu.size() != 5) {
    return Exception::illegalDataValue;
  }
  const int address = wordAt(pdu, 1);
  const int value = wordAt(pdu, 3);
  if (value != coilOn && value != coilOff) {
    return Exception::illegalDataValue;
  }
  if (!withinMap(address, 1, memorySize) || touchesXosc(data, address, 1) ||
      !permitted(data, Memory::bits, address, 1)) {
    return Exception::illegalDataAddress;
  }
  data.memories.bits[address] = value == coilOn ? 1 : 0;
  out.insert(out.end(), pdu.begin(), pdu.end());
  return std::nullopt;
}

// Function 6: an address and a value; the answer repeats the request.
std::optional<Exception> writeSingleRegister(std::span<const std::uint8_t> pdu, Data& data,
                                             std::vector<std::uint8_t>& out) {
  if (pdu.size() != 5) {
    return Exception::illegalDataValue;
  }
  const int address = wordAt(pdu, 1);
  if (!withinMap(address, 1, memorySize) || !permitted(data, Memory::int16s, address, 1)) {
    return Exception::illegalDataAddress;
  }
  data.memories.int16s[address] = static_cast<std::int16_t>(wordAt(pdu, 3));
  out.insert(out.end(), pdu.begin(), pdu.end());
  return std::nullopt;
}

// The range of a multiple write: address, quantity from 1 to `greatest`, a byte count of
// `byteCountFor(count)` and the values, within the map.
std::optional<Exception> multipleWriteRange(std::span<const std::uint8_t> pdu, int greatest,
                                            std::size_t (*byteCountFor)(int count), int& start,
                                            int& count) {
  if (pdu.size() < writeHeaderSize) {
    return Exception::illegalDataValue;
  }
  start = wordAt(pdu, 1);
  count = wordAt(pdu, 3);
  const std::size_t byteCount = pdu[5];
  if (count < 1 || count > greatest) {
    return Exception::illegalDataValue;
  }
  if (byteCount != byteCountFor(count) || pdu.size() != writeHeaderSize + byteCount) {
    return Exception::illegalDataValue;
  }
  if (!withinMap(start, count, memorySize)) {
    return Exception::illegalDataAddress;
  }
  return std::nullopt;
}

// Function 15: address, quantity, byte count and the bits packed low bit first; the answer is
// the address and the quantity.
std::optional<Exception> writeMultipleCoils(std::span<const std::uint8_t> pdu, Data& data,
                                            std::vector<std::uint8_t>& out) {
  int start = 0;
  int count = 0;
  const auto packedBytes = [](int n) { return static_cast<std::size_t>((n + 7) / 8); };
  if (const auto exception =
          multipleWriteRange(pdu, greatestCoilWrite, packedBytes, start, count)) {
    return exception;
  }
  if (touchesXosc(data, start, count) || !permitted(data, Memory::bits, start, count)) {
    return Exception::illegalDataAddress;
  }
  const auto values = pdu.subspan(writeHeaderSize);
  for (int i = 0; i < count; ++i) {
    data.memories.bits[start + i] = static_cast<std::uint8_t>((values[i / 8] >> (i % 8)) & 1U);
  }
  out.insert(out.end(), pdu.begin(), pdu.begin() + 5);
  return std::nullopt;
}

// Function 16: address, quantity, byte count and the values; the answer is the address and the
// quantity.
std::optional<Exception> writeMultipleRegisters(std::span<const std::uint8_t> pdu, Data& data,
                                                std::vector<std::uint8_t>& out) {
  int start = 0;
  int count = 0;
  const auto wordBytes = [](int n) { return 2 * static_cast<std::size_t>(n); };
  if (const auto exception =
          multipleWriteRange(pdu, greatestRegisterWrite, wordBytes, start, count)) {
    return exception;
  }
  if (!permitted(data, Memory::int16s, start, count)) {
    return Exception::illegalDataAddress;
  }
  storeRegisters(data, start, count, pdu.subspan(writeHeaderSize));
  out.insert(out.end(), pdu.begin(), pdu.begin() + 5);
  return std::nullopt;
}

// Function 23: the write is applied first, then the read answered, as one request.
std::optional<Exception> readWriteMultipleRegisters(std::span<const std::uint8_t> pdu, Data& data,
                                                    std::vector<std::uint8_t>& out) {
  if (pdu.size() < readWriteHeaderSize) {
    return Exception::illegalDataValue;
  }
  const int readStart = wordAt(pdu, 1);
  const int readCount = wordAt(pdu, 3);
  const int writeStart = wordAt(pdu, 5);
  const int writeCount = wordAt(pdu, 7);
  const std::size_t byteCount = pdu[9];
  if (readCount < 1 || readCount > greatestRegisterRead || writeCount < 1 ||
      writeCount > greatestReadWriteWrite) {
    return Exception::illegalDataValue;
  }
  if (byteCount != 2 * static_cast<std::size_t>(writeCount) ||
      pdu.size() != readWriteHeaderSize + byteCount) {
    return Exception::illegalDataValue;
  }
  if (!withinMap(readStart, readCount, memorySize) ||
      !withinMap(writeStart, writeCount, memorySize) ||
      !permitted(data, Memory::int16s, writeStart, writeCount)) {
    return Exception::illegalDataAddress;
  }
  storeRegisters(data, writeStart, writeCount, pdu.subspan(readWriteHeaderSize));
  out.push_back(pdu[0]);
  appendRegisters(data, readStart, readCount, out);
  return std::nullopt;
}

// The functions served: their codes, whether they write, their handlers.
constexpr auto functions = std::to_array<Function>({
    // Read coils and read discrete inputs: both are the cells of `bits`.
    {1, false, answerRead<greatestBitRead, memorySize, appendBits>},
    {2, false, answerRead<greatestBitRead, memorySize, appendBits>},
    // Read holding registers, the cells of `int16s`, and read input registers, the status.
    {3, false, answerRead<greatestRegisterRead, memorySize, appendRegisters>},
    {4, false, answerRead<greatestRegisterRead, inputRegisterCount, appendStatus>},
    {5, true, writeSingleCoil},              // write single coil
    {6, true, writeSingleRegister},          // write single register
    {15, true, writeMultipleCoils},          // write multiple coils
    {16, true, writeMultipleRegisters},      // write multiple registers
    {23, true, readWriteMultipleRegisters},  // read/write multiple registers
});
static_assert(std::ranges::is_sorted(functions, {}, &Function::code),
              "the functions are listed by increasing code");
static_assert(std::ranges::adjacent_find(functions, {}, &Function::code) == functions.end(),
              "each code is listed once");

// Appends the answer to the request `pdu` (its function code and data), an exception's or the
// function's own.
void answerRequest(std::span<const std::uint8_t> pdu, Data& data, std::vector<std::uint8_t>& out) {
  const std::uint8_t code = pdu[0];
  const std::size_t begin = out.size();
  const auto* function = std::ranges::find(functions, code, &Function::code);
  std::optional<Exception> exception;
  if (function == functions.end()) {
    exception = Exception::illegalFunction;
  } else if (data.readOnly && function->writes) {
    ++data.refusedWrites;
    exception = Exception::illegalFunction;
  } else {
    exception = function->answer(pdu, data, out);
    if (!exception && function->writes && data.afterWrite) {
      data.afterWrite(data.memories);
    }
  }
  if (exception) {
    out.resize(begin);
    out.push_back(static_cast<std::uint8_t>(code | 0x80U));
    out.push_back(static_cast<std::uint8_t>(*exception));
  }
}

}  // namespace

bool WriteMask::allows(Memory memory, int start, int count) const {
  const std::array<bool, memorySize>& cells = memory == Memory::bits ? bits : int16s;
  return std::all_of(cells.begin() + start, cells.begin() + start + count,
                     [](bool allowed) { return allowed; });
}

std::span<const Function> servedFunctions() { return functions; }

FrameCheck checkFrame(std::span<const std::uint8_t> input) {
  if (input.size() < headerSize - 1) {
    return {};
  }
  const int protocol = wordAt(input, 2);
  const int length = wordAt(input, 4);
  if (protocol != 0 || length < 2 || length > greatestLength) {
    return {FrameState::notModbus, 0};
  }
  // The length counts from the unit identifier, so a length of 2 makes a frame of 8 bytes. Bytes
  // past that are not part of this frame and are left to the caller.
  const std::size_t size = headerSize - 1 + static_cast<std::size_t>(length);
  if (input.size() < size) {
    return {};
  }
  return {FrameState::complete, size};
}

void answerFrame(std::span<const std::uint8_t> frame, Data& data,
                 std::vector<std::uint8_t>& answer) {
  const std::size_t begin = answer.size();
  // The transaction identifier, the protocol identifier 0, the length (set below) and the unit
  // identifier, as the request has them.
  answer.insert(answer.end(), frame.begin(), frame.begin() + headerSize);
  answerRequest(frame.subspan(headerSize), data, answer);
  // An exception's 9 bytes give 9 - 6 = 3: unit identifier, function code and exception code. This
  // has to wait until the function's bytes are appended.
  const std::size_t length = answer.size() - begin - (headerSize - 1);
  answer[begin + 4] = static_cast<std::uint8_t>(length >> 8);
  answer[begin + 5] = static_cast<std::uint8_t>(length & 0xffU);
}

}  // namespace zq::modbus
