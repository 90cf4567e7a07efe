// Modbus TCP as the runtime serves it: the framing of a byte stream into requests, and the
// answer to each request against the two memories, the cell of Xosc and the runtime's status.
// Pure code: no sockets, no clock; the server feeds it bytes and sends what it returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "machine/machine.h"

namespace zq::modbus {

// The header in front of every request and answer: transaction identifier, protocol identifier,
// length of what follows (the unit identifier and the function's bytes), unit identifier.
constexpr std::size_t headerSize = 7;
// The largest length a header may state: the unit identifier and a function's 253 bytes.
constexpr int greatestLength = 254;
// The largest frame: the six bytes before the unit identifier and the greatest length.
constexpr std::size_t greatestFrameSize = 6 + greatestLength;

// What the bytes at the front of a connection's input hold.
enum class FrameState {
  incomplete,  // not yet a whole frame (possibly none of it): wait for more
  complete,    // a whole frame of frameSize() bytes
  notModbus,   // a header that is not Modbus: a protocol identifier other than 0, a length
               // below 2 or above 254; the connection must be closed
};
struct FrameCheck {
  FrameState state = FrameState::incomplete;
  std::size_t size = 0;  // with complete: the frame's bytes, header included
};
// Looks at the first bytes of `input`; a header is judged as soon as its six bytes before the
// unit identifier are there.
FrameCheck checkFrame(std::span<const std::uint8_t> input);

// The exception codes of an answer.
enum class Exception : std::uint8_t {
  illegalFunction = 0x01,     // an unknown function, or a write while read-only
  illegalDataAddress = 0x02,  // a range past the map, a write that touches Xosc's cell or a
                              // cell that the writes may not change
  illegalDataValue = 0x03,    // a quantity out of its limits, a byte count that disagrees with
                              // it, a coil value other than 0000 or FF00, a wrong length
};

// The runtime's status, the input registers: each value 32 bits as two registers, high word
// first, in the order of statusFields: one block of them from register 0 (the totals of the
// run), and the same block again after it (the last 60 seconds). Durations are in microseconds.
struct Status {
  std::uint32_t cycles = 0;
  std::uint32_t overruns = 0;
  std::uint32_t skipped = 0;
  std::uint32_t lastPassUs = 0;
  std::uint32_t greatestPassUs = 0;
  std::uint32_t lastLatenessUs = 0;
  std::uint32_t greatestLatenessUs = 0;
  std::uint32_t reloads = 0;
  std::uint32_t rollbacks = 0;
  std::uint32_t forces = 0;  // the cells forced now
};
// The fields of Status in the order of their registers. A field of Status that is not listed
// here fails the static_assert below.
constexpr std::array statusFields = {
    &Status::cycles,
    &Status::overruns,
    &Status::skipped,
    &Status::lastPassUs,
    &Status::greatestPassUs,
    &Status::lastLatenessUs,
    &Status::greatestLatenessUs,
    &Status::reloads,
    &Status::rollbacks,
    &Status::forces,
};
static_assert(sizeof(Status) == statusFields.size() * sizeof(std::uint32_t),
              "every field of Status is listed in statusFields");
// The registers of one block: two for each value of Status.
constexpr int statusBlockRegisters = 2 * static_cast<int>(statusFields.size());
// The blocks, in the order of their registers: the totals, then the window.
constexpr int statusBlockCount = 2;
// Input registers: every block.
constexpr int inputRegisterCount = statusBlockCount * statusBlockRegisters;

// The cells that writes may change: one flag for each cell of each memory.
struct WriteMask {
  std::array<bool, memorySize> bits{};
  std::array<bool, memorySize> int16s{};

  // Whether writes may change every cell of the `count` from `start` of `memory` (all within it).
  [[nodiscard]] bool allows(Memory memory, int start, int count) const;
  bool operator==(const WriteMask&) const = default;
};

// What the requests read and write: coils and discrete inputs are the cells of `bits` (a coil
// reads 1 for any cell that is not 0, and a write stores 0 or 1), holding registers those of
// `int16s` as 16-bit two's complement.
struct Data {
  Memories& memories;
  // The bits cell that belongs to the runtime: a write touching it is refused whole. -1: none.
  int addressOfXosc = -1;
  // Every write is answered with exception 01.
  bool readOnly = false;
  // Each block's values: the totals, then the window.
  std::array<Status, statusBlockCount> status;
  // The cells that writes may change; null: every cell. A write that touches any other is
  // answered with exception 02 and changes nothing.
  const WriteMask* writable = nullptr;
  // Counts the writes refused by the permissions: every write with readOnly, those refused by
  // `writable`.
  long long refusedWrites = 0;
  // Called after each write that was answered, so that the cells the runtime holds (forced ones)
  // are written again before any read sees what the client wrote there. May be empty.
  std::function<void(Memories&)> afterWrite{};
};

// The answer to one request of a function: checks the request `pdu` (its function code and
// data) and either appends the function code and the data of the answer to `out` and returns
// std::nullopt, or returns the exception, having changed nothing in `data` (what it appended
// is taken back).
using Handler = std::optional<Exception> (*)(std::span<const std::uint8_t> pdu, Data& data,
                                             std::vector<std::uint8_t>& out);
// A function served: its code, whether it writes (refused whole while read-only), its handler.
struct Function {
  std::uint8_t code;
  bool writes;
  Handler answer;
};
// Every function served, by increasing code; any other code is answered with exception 01.
std::span<const Function> servedFunctions();

// Answers one complete frame (as checkFrame() found it): appends the answer, header included,
// with the transaction and unit identifiers of the request, to `answer`. A request that fails
// any check changes nothing in `data`.
void answerFrame(std::span<const std::uint8_t> frame, Data& data,
                 std::vector<std::uint8_t>& answer);

}  // namespace zq::modbus
