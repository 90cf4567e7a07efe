// Names for operator panels and SCADA systems: the tag map of a program (each named cell and bit
// with its Modbus tables, addresses and references, --map) and the write permissions of
// --writable (the names and ranges of cells that Modbus clients and the page may write).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "modbus/protocol.h"

namespace zq {

// `text` as one field of a CSV line: as it is, or quoted (its quotes doubled) when it holds a
// comma, a quote or a line end.
std::string csvField(std::string_view text);

// The reference that a panel counts from 1 for the protocol's `address` of a table whose
// references begin with `table` (0 coils, 1 discrete inputs, 3 input registers, 4 holding
// registers): "00001", "40011"; six digits where the address needs them ("410000").
std::string panelReference(int table, int address);

// The tag map of `program`, a CSV with its header "name,memory,cell,table,address,reference":
// `a`, `Xosc`, then each name of the program in its order (a name given twice by its first cell),
// once for every Modbus table that reaches its cell: a bit as a coil and as a discrete input, a
// cell of int16s as a holding register. A name of one of the compiler's hidden cells is left out.
std::string tagMap(const Program& program);

// One item of --writable: a name of the program, or the cells `first` to `last` of a memory.
struct WritableItem {
  std::string name;  // "" for a range
  Memory memory = Memory::int16s;
  int first = 0;
  int last = 0;

  bool operator==(const WritableItem&) const = default;
};

// The items of LIST, comma-separated: names (`lamp`, `t1.ET`, `a`) and cells in the listing's
// notation with one to three hexadecimal digits up to 07f, alone or as a range (`int16s[005]`,
// `bits[040-04f]`). The empty LIST has no item. std::nullopt with the complaint (what follows
// "zqserve: ") for anything else.
std::optional<std::vector<WritableItem>> parseWritable(std::string_view list,
                                                       std::string& complaint);

// The cells that `items` let writes change in `program` (its cell of Xosc never: the runtime's).
// std::nullopt with the refusal in `refusal` (without a line feed) when `program`, shown as
// `shown`, lacks a name: "--writable names 'x', which 'FILE' lacks".
std::optional<modbus::WriteMask> resolveWritable(const std::vector<WritableItem>& items,
                                                 const Program& program, const std::string& shown,
                                                 std::string& refusal);

}  // namespace zq
