#include "notation/source_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/names.h"
#include "image/writer.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/assembler.h"
#include "tests/programs.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::programOf;

TEST(ProgramSource, WritesLabelsTheRawFormAndEveryEntryUpToTheLastThatIsNotZero) {
  const Program program = programOf(
      {
          {OP_SET_BIT, 1, 0, 0, 0},
          {OP_IF_BIT_SET, 1, 0, 3, 0},  // on at 004
          {OP_JUMP, 0, 0, 0, 0},        // on at 001
          {0, 0, 0, 0, 0},              // does nothing
          {11, 0x7f, 0, 0xffff, -3},    // an instruction number that does nothing
          {OP_SET_INT16, 2, 9, 0, -5},  // name2 unused but set
          {OP_IF_LESS, 2, 0, 7, 7},     // on at 008, just past the last entry
          {OP_JUMP, 0, 0, 0x3ff, 0},    // on past the table: no label
          {0, 0, 0, 0, 0},
      },
      0x12, 0x7f);
  EXPECT_EQ(programSource(program),
            "a = int16s[012]\n"
            "Xosc = bits[07f]\n"
            "\n"
            "000: bits[001] := 1\n"
            "entry_001:\n"
            "001: unless (bits[001] set) jump entry_004\n"
            "002: jump entry_001\n"
            "003: op 0\n"
            "entry_004:\n"
            "004: op 11 with name1 07f, name3 ffff, literal -3\n"
            "005: int16s[002] := -5 (0xfffffffb) with name2 009\n"
            "006: unless (int16s[002] < 7) jump entry_008\n"
            "007: jump 3ff+1\n"
            "entry_008:\n");
}

// The names come back: a line for each, in their order, and each cell written as its first name,
// the interface's names after the others; labels and names are apart, so a name may be a label's.
TEST(ProgramSource, GivesTheNamesBack) {
  Program program = programOf(
      {
          {OP_COPY_BIT, 1, 2, 0, 0},
          {OP_ADD, 3, 3, 4, 0},
          {OP_IF_LESS, 5, 0, 0, 9},  // on at 001
          {OP_COPY_INT16, 4, 3, 0, 0},
      },
      3, 2);
  program.names = {{"lamp", Memory::bits, 1},
                   {"entry_001", Memory::int16s, 4},
                   {"sum", Memory::int16s, 3},
                   {"other", Memory::int16s, 4}};
  EXPECT_EQ(programSource(program),
            "a = int16s[003]\n"
            "Xosc = bits[002]\n"
            "lamp = bits[001]\n"
            "entry_001 = int16s[004]\n"
            "sum = int16s[003]\n"
            "other = int16s[004]\n"
            "\n"
            "000: lamp := Xosc\n"
            "entry_001:\n"
            "001: sum := sum + entry_001\n"
            "002: unless (int16s[005] < 9) jump entry_001\n"
            "003: entry_001 := sum\n");
}

// What the declarations say follows the names, in the order of the program file's lines: of a,
// of Xosc, of each name in its order, then the hidden cells.
TEST(ProgramSource, GivesTheDeclarationsAndHiddenCellsBack) {
  Program program = programOf({{OP_INCREMENT, 5, 0, 0, 0}}, 3, 2);
  program.names = {{"t1.ET", Memory::int16s, 5, {-1, true, false}},
                   {"plain", Memory::int16s, 6},
                   {"line.count.Q", Memory::bits, 1, {1, false, true}}};
  program.declaredA = {7, true, true};
  program.declaredXosc = {1, false, false};
  program.hidden = {{Memory::bits, 9}, {Memory::int16s, 10}};
  EXPECT_EQ(programSource(program),
            "a = int16s[003]\n"
            "Xosc = bits[002]\n"
            "t1.ET = int16s[005]\n"
            "plain = int16s[006]\n"
            "line.count.Q = bits[001]\n"
            ".initial a 7\n"
            ".retain a\n"
            ".constant a\n"
            ".initial Xosc 1\n"
            ".initial t1.ET -1\n"
            ".retain t1.ET\n"
            ".initial line.count.Q 1\n"
            ".constant line.count.Q\n"
            ".hidden bits[009]\n"
            ".hidden int16s[00a]\n"
            "\n"
            "000: (t1.ET)++\n");
}

TEST(ProgramSource, EmptyTableIsTheInterfaceAlone) {
  EXPECT_EQ(programSource(programOf({}, 3, 4)), "a = int16s[003]\nXosc = bits[004]\n");
}

// A table that loads: every field an instruction uses inside its table, anything elsewhere.
std::vector<Instruction> randomTable(std::mt19937& random) {
  const auto below = [&random](unsigned limit) {
    return static_cast<std::uint16_t>(random() % limit);
  };
  const auto anyField = [&random, &below]() -> std::uint16_t {
    return random() % 2 == 0 ? 0 : below(0x10000);
  };
  std::vector<Instruction> code(random() % 8 == 0 ? programSize : below(40));
  for (Instruction& in : code) {
    const unsigned kind = random() % 10;
    if (kind == 0) {
      continue;  // all zeros
    }
    if (kind == 1) {
      do {
        in.op = below(0x10000);
      } while (findInstruction(in.op) != nullptr);
    } else {
      in.op = instructionSet[random() % instructionCount].op;
    }
    const InstructionInfo* info = findInstruction(in.op);
    std::uint16_t* names[] = {&in.name1, &in.name2, &in.name3};
    for (int f = 0; f < 3; ++f) {
      const FieldUse use = info != nullptr ? info->fields[f] : FieldUse::unused;
      *names[f] = use == FieldUse::unused       ? anyField()
                  : use == FieldUse::jumpTarget ? below(programSize)
                                                : below(memorySize);
    }
    in.literal = static_cast<std::int16_t>(random() % 3 == 0 ? 0 : anyField());
  }
  return code;
}

// What a declaration of a cell of `memory` may say, at random: mostly nothing.
Declaration randomDeclaration(std::mt19937& random, Memory memory) {
  if (random() % 2 == 0) {
    return {};
  }
  const auto value = static_cast<std::int16_t>(random() % 3 == 0 ? 0 : random() % 0x10000);
  return {memory == Memory::bits ? static_cast<std::int16_t>(value & 1) : value, random() % 2 == 0,
          random() % 3 == 0};
}

// Names of random cells of both memories, some of them the labels that the source listing
// writes, some dotted, with what their declarations say.
std::vector<CellName> randomNames(std::mt19937& random) {
  std::vector<CellName> names(random() % 5);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const unsigned kind = random() % 4;
    std::string name = kind == 0 ? "entry_00" : kind == 1 ? "t1.q.cell" : "cell";
    name += std::to_string(i);
    const Memory memory = random() % 2 == 0 ? Memory::bits : Memory::int16s;
    names[i] = {name, memory, static_cast<int>(random() % memorySize),
                randomDeclaration(random, memory)};
  }
  return names;
}

// Hidden cells of both memories, each once, that neither a name nor an interface cell holds.
std::vector<HiddenCell> randomHidden(std::mt19937& random, const Program& program) {
  std::vector<HiddenCell> hidden;
  for (unsigned i = random() % 4; i > 0; --i) {
    const HiddenCell cell{random() % 2 == 0 ? Memory::bits : Memory::int16s,
                          static_cast<int>(random() % memorySize)};
    const bool held = std::find(hidden.begin(), hidden.end(), cell) != hidden.end() ||
                      std::any_of(program.names.begin(), program.names.end(),
                                  [&cell](const CellName& name) {
                                    return name.memory == cell.memory && name.cell == cell.cell;
                                  }) ||
                      (cell.memory == Memory::int16s && cell.cell == program.addressOfA) ||
                      (cell.memory == Memory::bits && cell.cell == program.addressOfXosc);
    if (!held) {
      hidden.push_back(cell);
    }
  }
  return hidden;
}

// For every loadable table, its source assembles to a file that loads into the same table, the
// same two interface cells and the same names.
TEST(RoundTrip, SourceOfALoadedTableAssemblesToTheSameTable) {
  std::mt19937 random(12);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  for (int round = 0; round < 300; ++round) {
    const std::vector<Instruction> code = randomTable(random);
    const int a = static_cast<int>(random() % memorySize);
    const int xosc = static_cast<int>(random() % memorySize);
    Program program = programOf(code, a, xosc);
    program.names = randomNames(random);
    program.declaredA = randomDeclaration(random, Memory::int16s);
    program.declaredXosc = randomDeclaration(random, Memory::bits);
    program.hidden = randomHidden(random, program);
    const std::string source = programSource(program);
    const Assembly assembly = assemble(source);
    ASSERT_TRUE(assembly.succeeded()) << source << "\n" << assembly.diagnostics[0].text;
    const Program loaded = testing::readText(programFileText(assembly.program));
    const auto& table = loaded.table;
    ASSERT_TRUE(std::equal(code.begin(), code.end(), table.begin())) << source;
    ASSERT_TRUE(std::all_of(table.begin() + static_cast<std::ptrdiff_t>(code.size()), table.end(),
                            [](const Instruction& in) { return in == Instruction{}; }));
    ASSERT_EQ(loaded.addressOfA, a);
    ASSERT_EQ(loaded.addressOfXosc, xosc);
    ASSERT_EQ(loaded.names, program.names) << source;
    ASSERT_EQ(loaded.declaredA, program.declaredA) << source;
    ASSERT_EQ(loaded.declaredXosc, program.declaredXosc) << source;
    ASSERT_EQ(loaded.hidden, program.hidden) << source;
  }
}

// A letter and a number: a name.
std::string numbered(char letter, unsigned number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

// `text` without the blanks that the notation lets a person leave out: those that do not stand
// between two characters of words.
std::string withoutBlanks(const std::string& text) {
  const auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' ||
        (i > 0 && i + 1 < text.size() && word(text[i - 1]) && word(text[i + 1]))) {
      out += text[i];
    }
  }
  return out;
}

// A source in the freer forms that people write: labels of their own, jumps by number, names of
// cells and constants, the literal without its hexadecimal form, blanks left out, raw fields
// that are zero, comments and blank lines.
std::string randomSource(std::mt19937& random) {
  const auto below = [&random](unsigned limit) { return static_cast<unsigned>(random() % limit); };
  const unsigned entries = below(30);
  std::string source = below(2) == 0 ? "" : "# a program\n\n";
  // n0 to n2 name cells of int16s, b0 and b1 cells of bits, k a constant; in some sources they
  // are an instance's, "t1.n0".
  const std::string instance = below(3) == 0 ? "t1." : "";
  const auto cellName = [&instance](char letter, unsigned number) {
    return instance + numbered(letter, number);
  };
  std::string definitions;
  for (unsigned i = 0; i < 3; ++i) {
    definitions +=
        cellNameLine({cellName('n', i), Memory::int16s, static_cast<int>(below(memorySize))})
            .substr(6);
  }
  for (unsigned i = 0; i < 2; ++i) {
    definitions +=
        cellNameLine({cellName('b', i), Memory::bits, static_cast<int>(below(memorySize))})
            .substr(6);
  }
  definitions +=
      instance + "k = " + std::to_string(static_cast<int>(below(0x10000)) - 0x8000) + "\n";
  // Directives for some of them.
  for (unsigned i = 0; i < 3; ++i) {
    if (below(3) == 0) {
      definitions += ".initial " + cellName('n', i) + " " +
                     std::to_string(static_cast<int>(below(0x10000)) - 0x8000) + "\n";
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    if (below(4) == 0) {
      definitions += (below(2) == 0 ? ".retain " : ".constant ") + cellName('b', i) + "\n";
    }
  }
  if (below(2) == 0) {
    definitions += ".initial Xosc 1\n";
  }
  for (unsigned i = 0; i < entries; ++i) {
    if (below(4) == 0) {
      source += "label" + std::to_string(i) + ":" + (below(2) == 0 ? "\n" : " ");
    }
    Instruction in{};
    const unsigned kind = below(12);
    if (kind == 0) {
      source += "op " + std::to_string(below(2) == 0 ? 0 : 1000 + below(60000));
      source += below(2) == 0 ? " with literal 0" : "";
    } else {
      const InstructionInfo& info = instructionSet[below(instructionCount)];
      in = {info.op, static_cast<std::uint16_t>(below(memorySize)),
            static_cast<std::uint16_t>(below(memorySize)),
            static_cast<std::uint16_t>(below(programSize)),
            static_cast<std::int16_t>(below(0x10000) - 0x8000)};
      std::string text(info.text);
      const auto fill = [&text](const std::string& placeholder, const std::string& value) {
        const std::size_t at = text.find(placeholder);
        if (at != std::string::npos) {
          text.replace(at, placeholder.size(), value);
        }
      };
      // Some cells by their names, and the constant for the literal.
      for (int k = 1; k <= 3; ++k) {
        const std::string field = "{name" + std::to_string(k) + "}]";
        if (below(3) == 0) {
          fill("int16s[" + field, cellName('n', below(3)));
          fill("bits[" + field, cellName('b', below(2)));
        }
      }
      if (below(4) == 0) {
        fill("{literal} (0x{literal:x})", instance + "k");
      }
      char digits[16];
      std::snprintf(digits, sizeof digits, "%x", in.name1);
      fill("{name1}", digits);
      std::snprintf(digits, sizeof digits, "%03x", in.name2);
      fill("{name2}", digits);
      if (info.fields[2] != FieldUse::jumpTarget) {
        std::snprintf(digits, sizeof digits, "%03x", in.name3 % memorySize);
        fill("{name3}", digits);
      } else if (below(2) == 0) {
        std::snprintf(digits, sizeof digits, "%03x", in.name3);
        fill("{name3}", digits);
      } else {
        fill("{name3}+1", "label" + std::to_string(1 + below(entries)));
      }
      fill(" (0x{literal:x})", "");
      fill("{literal}", std::to_string(in.literal));
      source += below(4) == 0 ? withoutBlanks(text) : text;
    }
    source += below(3) == 0 ? "   # comment\n" : "\n";
  }
  source += "label" + std::to_string(entries) + ":\n";
  source += "a = int16s[" + std::to_string(below(10)) + "]\nXosc = bits[07f]\n" + definitions;
  // Labels that no line defines get defined past the end, where a jump may go on.
  for (unsigned i = 0; i < entries; ++i) {
    const std::string label = "label" + std::to_string(i) + ":";
    if (source.find(label) == std::string::npos) {
      source += label + "\n";
    }
  }
  return source;
}

// For every accepted source, the source of its program file assembles to the same bytes.
TEST(RoundTrip, SourceOfAnAssembledFileAssemblesToTheSameBytes) {
  std::mt19937 random(34);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  for (int round = 0; round < 300; ++round) {
    const std::string source = randomSource(random);
    const Assembly first = assemble(source);
    ASSERT_TRUE(first.succeeded()) << source << "\n" << first.diagnostics[0].text;
    const std::string bytes = programFileText(first.program);
    const Program loaded = testing::readText(bytes);
    ASSERT_EQ(loaded.names.size(), 5u);
    const std::string again = programSource(loaded);
    const Assembly second = assemble(again);
    ASSERT_TRUE(second.succeeded()) << again;
    ASSERT_EQ(programFileText(second.program), bytes) << source << "\n" << again;
  }
}

}  // namespace
}  // namespace zq
