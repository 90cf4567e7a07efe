/*
 * Frames a Modbus TCP byte stream and answers its requests against the two memories and the
 * status. A caller first lets checkFrame() find a whole frame, then passes exactly those bytes to
 * answerFrame(), which copies the header, has answerRequest() append the function's bytes and
 * fills in the length last. A handler, picked by function code, makes all its checks before it
 * stores or appends anything, so a refused request leaves `data` as it was. It returns an
 * Exception, which answerRequest() turns into the two bytes of the answer.
 */
#include "modbus/protocol.h"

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

// Function 23 counts as a write although it also reads, so read-only mode refuses it. A code
// neither listed here nor accepted by onlyReads() reaches no handler.
bool writes(int function) {
  switch (static_cast<Function>(function)) {
    case Function::writeSingleCoil:
    case Function::writeSingleRegister:
    case Function::writeMultipleCoils:
    case Function::writeMultipleRegisters:
    case Function::readWriteMultipleRegisters:
      return true;
    default:
      return false;
  }
}

bool onlyReads(int function) {
  return function >= static_cast<int>(Function::readCoils) &&
         function <= static_cast<int>(Function::readInputRegisters);
}

// Whether `count` cells from `start` lie within a map of `size` cells.
bool withinMap(int start, int count, int size) { return start + count <= size; }

// Whether `count` bits cells from `start` include the runtime's cell of Xosc.
bool touchesXosc(const Data& data, int start, int count) {
  // With no Xosc, -1 lies below any start that a request can state, so the result is false.
  return data.addressOfXosc >= start && data.addressOfXosc < start + count;
}

// The register `index` of the status block.
unsigned statusRegister(const Status& status, int index) {
  // This order fixes the register numbers. answerRead() keeps `index` below inputRegisterCount, so
  // a value added here needs that constant raised by two as well.
  const std::uint32_t values[] = {status.cycles,
                                  status.overruns,
                                  status.skipped,
                                  status.lastPassUs,
                                  status.greatestPassUs,
                                  status.lastLatenessUs,
                                  status.greatestLatenessUs,
                                  status.reloads};
  // Register 13 halves to entry 6 and is odd, so it gives that entry's low 16 bits; register 12
  // gives the high ones.
  const std::uint32_t value = values[index / 2];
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

// A read of bits (coils or discrete inputs) or of registers (holding or input): start address
// and quantity, nothing else.
std::optional<Exception> answerRead(std::span<const std::uint8_t> pdu, const Data& data,
                                    std::vector<std::uint8_t>& out) {
  if (pdu.size() != 5) {
    return Exception::illegalDataValue;
  }
  const int function = pdu[0];
  const int start = wordAt(pdu, 1);
  const int count = wordAt(pdu, 3);
  const bool ofBits = function == static_cast<int>(Function::readCoils) ||
                      function == static_cast<int>(Function::readDiscreteInputs);
  const int greatest = ofBits ? greatestBitRead : greatestRegisterRead;
  // The quantity is judged before the address, so 2000 bits from 0 pass here and are refused below
  // as an address, 2001 as a value.
  if (count < 1 || count > greatest) {
    return Exception::illegalDataValue;
  }
  const bool ofStatus = function == static_cast<int>(Function::readInputRegisters);
  if (!withinMap(start, count, ofStatus ? inputRegisterCount : memorySize)) {
    return Exception::illegalDataAddress;
  }
  out.push_back(static_cast<std::uint8_t>(function));
  if (ofBits) {
    appendBits(data, start, count, out);
  } else if (ofStatus) {
    out.push_back(static_cast<std::uint8_t>(2 * count));
    for (int i = 0; i < count; ++i) {
      appendWord(out, statusRegister(data.status, start + i));
    }
  } else {
    appendRegisters(data, start, count, out);
  }
  return std::nullopt;
}

// Functions 5 and 6: an address and a value; the answer repeats the request.
std::optional<Exception> answerSingleWrite(std::span<const std::uint8_t> pdu, Data& data,
                                           std::vector<std::uint8_t>& out) {
  if (pdu.size() != 5) {
    return Exception::illegalDataValue;
  }
  const int address = wordAt(pdu, 1);
  const int value = wordAt(pdu, 3);
  if (pdu[0] == static_cast<int>(Function::writeSingleCoil)) {
    if (value != coilOn && value != coilOff) {
      return Exception::illegalDataValue;
    }
    if (!withinMap(address, 1, memorySize) || touchesXosc(data, address, 1)) {
      return Exception::illegalDataAddress;
    }
    data.memories.bits[address] = value == coilOn ? 1 : 0;
  } else {
    if (!withinMap(address, 1, memorySize)) {
      return Exception::illegalDataAddress;
    }
    // The cast takes the 16 bits as signed, so 0x8000 is stored as -32768.
    data.memories.int16s[address] = static_cast<std::int16_t>(value);
  }
  out.insert(out.end(), pdu.begin(), pdu.end());
  return std::nullopt;
}

// Functions 15 and 16: address, quantity, byte count and the values; the answer is the address
// and the quantity.
std::optional<Exception> answerMultipleWrite(std::span<const std::uint8_t> pdu, Data& data,
                                             std::vector<std::uint8_t>& out) {
  if (pdu.size() < writeHeaderSize) {
    return Exception::illegalDataValue;
  }
  const bool ofCoils = pdu[0] == static_cast<int>(Function::writeMultipleCoils);
  const int start = wordAt(pdu, 1);
  const int count = wordAt(pdu, 3);
  const std::size_t byteCount = pdu[5];
  if (count < 1 || count > (ofCoils ? greatestCoilWrite : greatestRegisterWrite)) {
    return Exception::illegalDataValue;
  }
  // Ten coils need 2 bytes, ten registers 20. The stated byte count and the real length must both
  // agree with this, as the loops below index `values` by `count` alone.
  const auto expectedBytes = static_cast<std::size_t>(ofCoils ? (count + 7) / 8 : 2 * count);
  if (byteCount != expectedBytes || pdu.size() != writeHeaderSize + byteCount) {
    return Exception::illegalDataValue;
  }
  // Xosc is a cell of `bits`, so only coil writes are tested for it; the register of the same
  // number stays writable.
  if (!withinMap(start, count, memorySize) || (ofCoils && touchesXosc(data, start, count))) {
    return Exception::illegalDataAddress;
  }
  const auto values = pdu.subspan(writeHeaderSize);
  if (ofCoils) {
    for (int i = 0; i < count; ++i) {
      // Coil 9 of the request is bit 1 of byte 1. Bits past `count` are never looked at.
      data.memories.bits[start + i] = static_cast<std::uint8_t>((values[i / 8] >> (i % 8)) & 1U);
    }
  } else {
    storeRegisters(data, start, count, values);
  }
  out.insert(out.end(), pdu.begin(), pdu.begin() + 5);
  return std::nullopt;
}

// Function 23: the write is applied first, then the read answered, as one request.
std::optional<Exception> answerReadWrite(std::span<const std::uint8_t> pdu, Data& data,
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
  // Both ranges are judged before the write, so a bad read range cannot leave a write done.
  if (!withinMap(readStart, readCount, memorySize) ||
      !withinMap(writeStart, writeCount, memorySize)) {
    return Exception::illegalDataAddress;
  }
  storeRegisters(data, writeStart, writeCount, pdu.subspan(readWriteHeaderSize));
  out.push_back(pdu[0]);
  appendRegisters(data, readStart, readCount, out);
  return std::nullopt;
}

// Appends the answer to the request `pdu` (its function code and data), an exception's or the
// function's own.
void answerRequest(std::span<const std::uint8_t> pdu, Data& data, std::vector<std::uint8_t>& out) {
  // Needs at least one byte; checkFrame() ensures it by refusing a length below 2.
  const int function = pdu[0];
  const std::size_t begin = out.size();
  std::optional<Exception> exception;
  // Read-only is tested before a handler sees the request, so a malformed write gets
  // illegalFunction too.
  if (!(onlyReads(function) || writes(function)) || (data.readOnly && writes(function))) {
    exception = Exception::illegalFunction;
  } else {
    switch (static_cast<Function>(function)) {
      case Function::writeSingleCoil:
      case Function::writeSingleRegister:
        exception = answerSingleWrite(pdu, data, out);
        break;
      case Function::writeMultipleCoils:
      case Function::writeMultipleRegisters:
        exception = answerMultipleWrite(pdu, data, out);
        break;
      case Function::readWriteMultipleRegisters:
        exception = answerReadWrite(pdu, data, out);
        break;
      default:
        exception = answerRead(pdu, data, out);
        break;
    }
  }
  if (exception) {
    // Cuts back to `begin`, not to empty: the header and any earlier answers in `out` must stay.
    out.resize(begin);
    out.push_back(static_cast<std::uint8_t>(function | 0x80));
    out.push_back(static_cast<std::uint8_t>(*exception));
  }
}

}  // namespace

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
