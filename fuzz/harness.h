// What the fuzz targets do with one input, shared by the libFuzzer targets and by the test that
// replays the corpus and every past finding in the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/machine.h"

namespace zq::fuzz {

// Makes every failure return to the harness instead of ending the process.
void installFailureSeam();

// Reads the bytes as a program file, as zqrun loads one. Returns the program when they loaded;
// after a load, aborts unless every address that a loaded instruction uses is inside its memory,
// every jump target inside the table and both interface addresses below 128.
std::optional<Program> loadBytes(const std::uint8_t* data, std::size_t size);

// loadBytes(), then the listing of what loaded.
void loadAndList(const std::uint8_t* data, std::size_t size);

// loadBytes(), then a few cycles of what loaded over memories of its own, status lines included.
void loadAndRun(const std::uint8_t* data, std::size_t size);

// Checks the bytes as zqcheck does and loads them as zqrun does. Aborts unless both decide
// alike (an error exactly when the load fails, the first one for the reason of zqrun's
// message), and unless every pass of a few cycles of what loaded stays within the bound that
// the check states.
void checkAgainstLoad(const std::uint8_t* data, std::size_t size);

// loadBytes(), then the source of what loaded assembled: aborts unless it assembles without an
// error to a file that loads into the same table, the same two interface cells and the same
// names of cells.
void loadAndAssembleSource(const std::uint8_t* data, std::size_t size);

// The bytes assembled as a source: once they assemble, aborts unless the file loads, the
// source of what it loaded, names included, assembles to the same bytes, and the check of the
// source finds what the check of the file finds, at lines of the source.
void assembleAndReassemble(const std::uint8_t* data, std::size_t size);

// The bytes compiled as a Structured Text file, as zqst compiles one, its diagnostics written.
// Aborts unless every diagnostic is at a line of the file or of the standard blocks' source, a
// checked program and a program come exactly when there is no error, the program passes the
// checks of a load (loadBytes()) and its program file loads into the same program; then runs a
// few cycles of it.
void compileStructuredTextSource(const std::uint8_t* data, std::size_t size);

// The bytes as what a Modbus client sent on one connection (the first byte chooses read-only
// and the cell of Xosc): each whole frame answered as the server answers it, until the bytes
// end or a header is not Modbus. Aborts unless every answer is well formed (the request's
// transaction and unit, protocol 0, its length, its function or that function's exception),
// an exception or read-only changes no cell, Xosc's cell never changes and every bit stays 0
// or 1.
void answerModbusStream(const std::uint8_t* data, std::size_t size);

// The bytes as a retain file, decoded as a start of zqserve reads one. Aborts unless what it
// accepts is within the memories (every bit 0 or 1, every named cell below 128) and, for a file
// of the present version, encodes back to the same bytes.
void decodeRetainBytes(const std::uint8_t* data, std::size_t size);

}  // namespace zq::fuzz
