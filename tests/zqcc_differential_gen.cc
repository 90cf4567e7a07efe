// Writes the programs of zqcc's differential test: a set of chosen programs and COUNT random
// ones (loops, every instruction, division by zero, wrap-around, hangs, jumps to 1023, programs
// without an end), each as NAME.int and as zqcc's translation unit NAME.cc; UNITS batch files
// unitK.cc that include them, several programs to a translation unit so that the batch builds
// quickly; programs.cc, whose main() runs the program named by its first argument with the rest
// of the command line; and programs.txt, the names, one a line.
//
// usage: zqcc_differential_gen DIR COUNT UNITS [SEED]
//
// A random program whose run would cost the interpreter more than `costLimit` entries is drawn
// again, so that the test stays quick; a pass that hangs counts as stepLimit entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "execution/driver.h"
#include "execution/interpreter.h"
#include "image/loader.h"
#include "machine/failure.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/program_files.h"
#include "tools/zqcc/compiler.h"

namespace {

using zq::Instruction;

constexpr long costLimit = 25'000'000;

struct Program {
  std::string name;
  std::vector<Instruction> code;
  int a = 0;
  int xosc = 0;
};

Instruction ins(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                std::uint16_t name3 = 0, std::int16_t literal = 0) {
  return {op, name1, name2, name3, literal};
}

std::string fileText(const Program& p) {
  std::string code;
  for (const Instruction& in : p.code) {
    code += zq::testing::codeLine(in.op, in.name1, in.name2, in.name3, in.literal) + "\n";
  }
  return zq::testing::programFile(
      code, "a," + std::to_string(p.a) + "\nXosc," + std::to_string(p.xosc) + "\n$$cycle 10000\n");
}

// The chosen programs: the edges that random programs meet only by chance.
std::vector<Program> chosenPrograms() {
  std::vector<Program> programs;
  // Nested loops of exactly stepLimit entries in each of the cycles 0 to 2 (n5 counts the
  // cycles), then a short pass: 5 entries and `padding` before the loops, n3 * ((2 + inner) * n1
  // + 3) in them, then `last` (OP_END or OP_JUMP to 1023: one entry more), or with `last` 0 the
  // rest of the table, each entry once, to the stop past it. The padding before the loops and the
  // `inner` entries within the inner loop are `pad`: 0, which does nothing, or an increment of n9.
  enum class Last : std::uint8_t { end, jumpTo1023, pastTable };
  const auto limitLoops = [](const char* name, int padding, int inner, std::uint16_t pad,
                             std::int16_t n1, std::int16_t n3, Last last) {
    Program p{name, {}, 2, 0};
    p.code = {ins(zq::OP_INCREMENT, 5), ins(zq::OP_IF_LESS, 5, 0, 0, 4)};  // name3 set below
    p.code.push_back(ins(zq::OP_SET_INT16, 1, 0, 0, n1));
    p.code.push_back(ins(zq::OP_SET_INT16, 3, 0, 0, n3));
    p.code.push_back(ins(zq::OP_SET_INT16, 2, 0, 0, 0));
    p.code.insert(p.code.end(), static_cast<std::size_t>(padding), ins(pad, 9));
    const auto loop = static_cast<std::uint16_t>(p.code.size());
    p.code.push_back(ins(zq::OP_SET_INT16, 0, 0, 0, 0));  // loop:   n0 := 0
    p.code.push_back(ins(zq::OP_INCREMENT, 0));           // loop+1: n0++
    p.code.insert(p.code.end(), static_cast<std::size_t>(inner), ins(pad, 9));
    p.code.push_back(ins(zq::OP_IF_EQUAL, 0, 1, loop));  // to loop+1
    p.code.push_back(ins(zq::OP_INCREMENT, 2));          // n2++
    p.code.push_back(ins(zq::OP_IF_EQUAL, 2, 3, static_cast<std::uint16_t>(loop - 1)));  // to loop
    p.code[1].name3 = static_cast<std::uint16_t>(p.code.size() - 1);  // unless (n5 < 4): skip
    if (last == Last::end) {
      p.code.push_back(ins(zq::OP_END));
    } else if (last == Last::jumpTo1023) {
      p.code.push_back(ins(zq::OP_JUMP, 0, 0, 1023));
    }
    return p;
  };
  programs.push_back(limitLoops("exactly_the_limit_ends", 4, 0, 0, 156, 31746, Last::end));
  programs.push_back(limitLoops("one_entry_more_hangs", 5, 0, 0, 156, 31746, Last::end));
  programs.push_back(
      limitLoops("exactly_the_limit_then_jump_to_1023", 4, 0, 0, 156, 31746, Last::jumpTo1023));
  programs.push_back(
      limitLoops("one_entry_more_then_jump_to_1023", 5, 0, 0, 156, 31746, Last::jumpTo1023));
  // (Past the table, every entry outside the loops runs once whatever the padding, and no n1
  // and n3 make one entry more.)
  programs.push_back(
      limitLoops("exactly_the_limit_past_the_table", 0, 0, 0, 190, 26107, Last::pastTable));
  // The same with more than 128 instructions, so that the pass is written in pieces of 128
  // entries: the inner loop runs from the first piece into the second and jumps back, the cells
  // go from piece to piece, and the jump to 1023 leaves the second piece.
  const auto increment = static_cast<std::uint16_t>(zq::OP_INCREMENT);
  programs.push_back(
      limitLoops("pieces_exactly_the_limit_ends", 50, 95, increment, 758, 136, Last::end));
  programs.push_back(
      limitLoops("pieces_one_entry_more_hangs", 51, 95, increment, 758, 136, Last::end));
  programs.push_back(limitLoops("pieces_exactly_the_limit_then_jump_to_1023", 50, 95, increment,
                                758, 136, Last::jumpTo1023));
  programs.push_back(limitLoops("pieces_one_entry_more_then_jump_to_1023", 51, 95, increment, 758,
                                136, Last::jumpTo1023));
  programs.push_back(limitLoops("pieces_exactly_the_limit_past_the_table", 0, 138, increment, 5494,
                                13, Last::pastTable));

  // Counts the cycles in n0 and loops without end from cycle 2 on.
  programs.push_back({"hang_in_cycle_2",
                      {ins(zq::OP_INCREMENT, 0), ins(zq::OP_IF_LESS, 0, 0, 2, 3), ins(zq::OP_END),
                       ins(zq::OP_INCREMENT, 1), ins(zq::OP_JUMP, 0, 0, 2)},
                      0,
                      0});
  // A conditional jump to 1023 when Xosc is clear: the pass ends past the table.
  programs.push_back(
      {"jump_to_1023",
       {ins(zq::OP_INCREMENT, 0), ins(zq::OP_IF_BIT_SET, 3, 0, 1023), ins(zq::OP_INCREMENT, 0),
        ins(zq::OP_INCREMENT, 0), ins(zq::OP_JUMP, 0, 0, 1023), ins(zq::OP_END)},
       0,
       3});
  programs.push_back({"no_end", {ins(zq::OP_INCREMENT, 7), ins(zq::OP_ADD, 7, 7, 7)}, 7, 7});
  programs.push_back({"no_code", {}, 0, 0});
  programs.push_back({"divisions",
                      {ins(zq::OP_SET_INT16, 0, 0, 0, -32768), ins(zq::OP_SET_INT16, 1, 0, 0, -1),
                       ins(zq::OP_DIVIDE, 2, 0, 1),  // -32768 / -1 = -32768
                       ins(zq::OP_DIVIDE, 3, 0, 4),  // by 0: n3 stays
                       ins(zq::OP_SET_INT16, 5, 0, 0, -7), ins(zq::OP_SET_INT16, 6, 0, 0, 2),
                       ins(zq::OP_DIVIDE, 7, 5, 6),  // -3
                       ins(zq::OP_ADD, 8, 8, 7),     // changes from cycle to cycle
                       ins(zq::OP_DIVIDE, 9, 8, 5),  // a negative divisor
                       ins(zq::OP_ADD, 10, 2, 9), ins(zq::OP_ADD, 10, 10, 3), ins(zq::OP_END)},
                      10,
                      0});
  programs.push_back({"wrap_around",
                      {ins(zq::OP_SET_INT16, 0, 0, 0, 32767), ins(zq::OP_INCREMENT, 0),
                       ins(zq::OP_SET_INT16, 1, 0, 0, 300), ins(zq::OP_MULTIPLY, 2, 1, 1),
                       ins(zq::OP_SUBTRACT, 3, 0, 1), ins(zq::OP_MULTIPLY, 4, 0, 0),
                       ins(zq::OP_ADD, 5, 5, 2), ins(zq::OP_MULTIPLY, 6, 5, 5),
                       ins(zq::OP_ADD, 6, 6, 3), ins(zq::OP_ADD, 6, 6, 4), ins(zq::OP_END)},
                      6,
                      1});
  // Numbers that do nothing among the instructions, op 0 included.
  programs.push_back({"unknown_numbers",
                      {ins(0), ins(11, 200, 300, 400), ins(zq::OP_INCREMENT, 0), ins(61), ins(254),
                       ins(256 + zq::OP_INCREMENT, 0), ins(0xffff), ins(zq::OP_END)},
                      0,
                      0});
  // The last cells, and a bit test on Xosc.
  programs.push_back({"last_cells",
                      {ins(zq::OP_IF_BIT_CLEAR, 127, 0, 1), ins(zq::OP_SET_INT16, 127, 0, 0, -1),
                       ins(zq::OP_COPY_BIT, 126, 127), ins(zq::OP_IF_BIT_SET, 126, 0, 3),
                       ins(zq::OP_ADD, 127, 127, 127), ins(zq::OP_END)},
                      127,
                      127});
  return programs;
}

// A random program: straight instructions, conditionals and jumps forward and back, counted
// loops, numbers that do nothing, jumps to 1023 and ends, over a few cells.
class RandomPrograms {
 public:
  explicit RandomPrograms(unsigned seed) : rng_(seed) {}

  Program next() {
    Program p;
    for (int& cell : cells_) {
      cell = chance(70) ? below(8) : below(zq::memorySize);
    }
    p.a = cells_[below(4)];
    p.xosc = cells_[below(4)];
    const int length = chance(75) ? 2 + below(30) : chance(70) ? 30 + below(150) : 1 + below(1023);
    while (static_cast<int>(p.code.size()) < length) {
      const int i = static_cast<int>(p.code.size());
      const int r = below(100);
      if (r < 12) {
        p.code.push_back(branch(i + below(8)));  // forward, or to itself + 1
      } else if (r < 17) {
        p.code.push_back(branch(below(i + 1) - 1));  // back: may loop for ever
      } else if (r < 27 && i + 8 < length) {
        countedLoop(p.code);
      } else if (r < 32) {
        p.code.push_back(ins(unknownNumber(), random16(), random16(), random16(),
                             static_cast<std::int16_t>(random16())));
      } else if (r < 36) {
        p.code.push_back(branch(chance(50) ? 1022 : below(zq::programSize)));
      } else if (r < 39) {
        p.code.push_back(ins(zq::OP_END));
      } else {
        p.code.push_back(straight());
      }
    }
    if (p.code.size() > static_cast<std::size_t>(zq::programSize)) {
      p.code.resize(zq::programSize);
    }
    if (chance(85) && p.code.size() < static_cast<std::size_t>(zq::programSize)) {
      p.code.push_back(ins(zq::OP_END));
    }
    return p;
  }

 private:
  int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  std::uint16_t random16() { return static_cast<std::uint16_t>(rng_()); }

  std::uint16_t cell() { return static_cast<std::uint16_t>(cells_[below(6)]); }

  std::int16_t literal() {
    static constexpr std::int16_t edges[] = {0, 1, -1, 2, 3, 7, 100, -100, 32767, -32768, 255};
    return chance(60) ? edges[below(std::size(edges))] : static_cast<std::int16_t>(random16());
  }

  std::uint16_t unknownNumber() {
    for (;;) {
      const std::uint16_t op = chance(40)   ? 0
                               : chance(50) ? static_cast<std::uint16_t>(below(300))
                                            : random16();
      if (zq::findInstruction(op) == nullptr) {
        return op;
      }
    }
  }

  // Any instruction that is neither a jump nor an end, with its fields from the cells.
  Instruction straight() {
    for (;;) {
      const zq::InstructionInfo& info = zq::instructionSet[below(zq::instructionCount)];
      if (info.op == zq::OP_END || info.fields[2] == zq::FieldUse::jumpTarget) {
        continue;
      }
      return ins(info.op, cell(), cell(), cell(), literal());
    }
  }

  // A conditional or a jump whose name3 is `target` (the jump goes on at target + 1).
  Instruction branch(int target) {
    target = std::max(-1, std::min(target, zq::programSize - 1));
    static constexpr zq::Opcode jumps[] = {zq::OP_IF_BIT_SET, zq::OP_IF_BIT_CLEAR, zq::OP_IF_LESS,
                                           zq::OP_IF_EQUAL,   zq::OP_IF_GREATER,   zq::OP_JUMP};
    // name3 = -1 would be a target past the table in 16 bits; jump to entry 0 instead.
    const auto name3 = static_cast<std::uint16_t>(target < 0 ? 0 : target);
    return ins(jumps[below(std::size(jumps))], cell(), cell(), name3, literal());
  }

  // n := 0; body; n++; unless (n < count) leave; jump back to the body.
  void countedLoop(std::vector<Instruction>& code) {
    const std::uint16_t counter = cell();
    code.push_back(ins(zq::OP_SET_INT16, counter, 0, 0, 0));
    const auto body = static_cast<std::uint16_t>(code.size());
    for (int k = 1 + below(4); k > 0; --k) {
      code.push_back(chance(25) ? branch(static_cast<int>(code.size()) + below(3)) : straight());
    }
    code.push_back(ins(zq::OP_INCREMENT, counter));
    const auto exit = static_cast<std::uint16_t>(code.size() + 1);
    code.push_back(
        ins(zq::OP_IF_LESS, counter, 0, exit, static_cast<std::int16_t>(1 + below(300))));
    code.push_back(ins(zq::OP_JUMP, 0, 0, static_cast<std::uint16_t>(body - 1)));
  }

  std::mt19937 rng_;
  int cells_[6] = {};
};

// Ends a run that costs more than costLimit entries, or that hung.
struct Stop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

long runCost = 0;

void addCost(int /*cycle*/) {
  runCost += zq::executedByLastPass();
  if (runCost > costLimit) {
    throw Stop("too slow");
  }
}

void noPause() {}

// Whether the interpreter runs `path` within costLimit entries.
bool cheapEnough(const std::string& path) {
  zq::loadProgram(path.c_str());
  runCost = 0;
  try {
    zq::runScan(zq::cycleCount, addCost, noPause);
  } catch (const Stop&) {
    return runCost + zq::stepLimit <= costLimit && zq::executedByLastPass() > zq::stepLimit;
  }
  return true;
}

// The program of the file at `path`, just written: one that does not load is a fault here.
zq::Program loaded(const std::string& path) {
  const zq::ProgramRead read = zq::readProgram(path.c_str());
  if (!read.program) {
    std::fputs(read.message.c_str(), stderr);
    std::exit(1);
  }
  return *read.program;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: zqcc_differential_gen DIR COUNT UNITS [SEED]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int count = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  const int units = std::max(1, static_cast<int>(std::strtol(argv[3], nullptr, 10)));
  const unsigned seed = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)) : 1;
  std::filesystem::create_directories(dir);
  // A hung pass ends the run through fail(): back here, to weigh the next program.
  zq::setFailureHandler([](const char* /*message*/) { throw Stop("hung"); });

  std::vector<Program> programs = chosenPrograms();
  RandomPrograms random(seed);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "random_%04d", i);
    for (;;) {
      Program p = random.next();
      p.name = name;
      write(dir / (p.name + ".int"), fileText(p));
      if (cheapEnough((dir / (p.name + ".int")).string())) {
        programs.push_back(p);
        break;
      }
    }
  }

  std::string names;
  std::string declarations;
  std::string table;
  std::vector<std::string> unitText(static_cast<std::size_t>(units), "#define ZQCC_NO_MAIN\n");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& p = programs[i];
    const std::string path = (dir / (p.name + ".int")).string();
    write(path, fileText(p));
    write(dir / (p.name + ".cc"), zq::compileProgram(loaded(path), path));
    names += p.name + "\n";
    declarations += "namespace zqcc_" + p.name + " { int run(int argc, char* argv[]); }\n";
    table += "    {\"" + p.name + "\", zqcc_" + p.name + "::run},\n";
    unitText[i % unitText.size()] += "#define ZQCC_NAMESPACE zqcc_" + p.name + "\n#include \"" +
                                     p.name + ".cc\"\n#undef ZQCC_NAMESPACE\n";
  }
  for (int k = 0; k < units; ++k) {
    write(dir / ("unit" + std::to_string(k + 1) + ".cc"), unitText[static_cast<std::size_t>(k)]);
  }
  write(dir / "programs.txt", names);
  write(dir / "programs.cc",
        "// Runs the program named by the first argument with the rest of the command line.\n"
        "#include <cstdio>\n#include <cstring>\n\n" +
            declarations +
            "\nnamespace {\nstruct Entry {\n  const char* name;\n  int (*run)(int, char**);\n};\n"
            "const Entry programs[] = {\n" +
            table +
            "};\n}  // namespace\n\nint main(int argc, char* argv[]) {\n"
            "  for (const Entry& entry : programs) {\n"
            "    if (argc >= 2 && std::strcmp(argv[1], entry.name) == 0) {\n"
            "      return entry.run(argc - 1, argv + 1);\n    }\n  }\n"
            "  std::fprintf(stderr, \"usage: programs NAME [ARGUMENT...]\\n\");\n  return 2;\n}\n");
  return 0;
}
