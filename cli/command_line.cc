/*
 * Turns the arguments of a tool into values in variables that the tool owns. The declaring calls
 * keep pointers to those variables or readers that refer to them, so the variables must outlive
 * the parse. parse() first looks for a request for help or version, then walks the line,
 * collecting file arguments and handing the rest to readOption(), which finds the declaration and
 * runs its reader. Complaints travel up as text, empty for success, and complain() alone prints
 * them. Options are remembered in given_ by their index in options_, so all declarations come
 * before parse().
 */
#include "cli/command_line.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "cli/input.h"
#include "cli/output.h"
#include "diagnostics/diagnostics.h"

namespace zq {

#if defined(ZQ_VERSION)
const char* const toolVersion = ZQ_VERSION;
#else
// A const at namespace scope would stay private to this file; the extern declaration in the
// included header is what lets other files link to it.
const char* const toolVersion = "unknown";
#endif

namespace {

// Column at which the help texts of the options begin.
constexpr std::size_t helpColumn = 22;

// Splits "-o, --output" into its short and long name.
void splitNames(std::string_view names, std::string& shortName, std::string& longName) {
  while (!names.empty()) {
    // "-o, --output" is cut into "-o" and " --output", whose leading blank is then dropped. For
    // the last name find() returns npos, and substr() takes all that is left.
    const std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    while (!name.empty() && name.front() == ' ') {
      name.remove_prefix(1);
    }
    if (name.starts_with("--")) {
      longName = name;
    } else {
      shortName = name;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    names.remove_prefix(comma + 1);
  }
}

}  // namespace

CommandLine::ValueReader CommandLine::fileName(std::string& value) {
  // The reader holds a reference to `value`, not a copy, and leaves it as it was when the text is
  // refused.
  return [&value](std::string_view text) -> std::string {
    if (text.empty()) {
      return "a file name";
    }
    value = text;
    return "";
  };
}

CommandLine::CommandLine(std::string tool, std::string usage, std::string summary)
    : tool_(std::move(tool)), usage_(std::move(usage)), summary_(std::move(summary)) {}

void CommandLine::flag(std::string_view names, bool& value, std::string help) {
  Option option;
  splitNames(names, option.shortName, option.longName);
  option.help = std::move(help);
  // A pointer that is not null is also what marks the option as a flag for readOption(), which
  // then never calls `read`.
  option.flag = &value;
  options_.push_back(std::move(option));
}

void CommandLine::option(std::string_view names, std::string valueName, std::string help,
                         ValueReader read) {
  Option option;
  splitNames(names, option.shortName, option.longName);
  option.valueName = std::move(valueName);
  option.help = std::move(help);
  option.read = std::move(read);
  options_.push_back(std::move(option));
}

void CommandLine::number(std::string_view names, std::string valueName, std::string help,
                         int& value, int min, int max) {
  option(
      names, std::move(valueName), std::move(help),
      [&value, min, max](std::string_view text) -> std::string {
        int read = 0;
        // from_chars() skips no blanks and stops at the first character that is no digit: "12x"
        // reads 12 with `end` at the x, so comparing `end` refuses it. A number too large for int
        // comes back as an error in `result`. `value` changes only after every check has passed.
        const auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), read);
        if (result != std::errc() || end != text.data() + text.size() || read < min || read > max) {
          return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        }
        value = read;
        return "";
      });
}

void CommandLine::choice(std::string_view names, std::string help, std::vector<std::string> choices,
                         int& value) {
  std::string valueName;
  for (const std::string& c : choices) {
    valueName += (valueName.empty() ? "" : "|") + c;
  }
  // The value's name, such as "csv|vcd|json", has to be built before this line, because the reader
  // takes the choices over by move.
  option(names, valueName, std::move(help),
         [&value, choices = std::move(choices)](std::string_view text) -> std::string {
           for (std::size_t i = 0; i < choices.size(); ++i) {
             if (text == choices[i]) {
               value = static_cast<int>(i);
               return "";
             }
           }
           return joinAlternatives(choices);
         });
}

void CommandLine::files(std::vector<std::string>& paths, std::size_t min, std::size_t max,
                        std::string what) {
  paths_ = &paths;
  minPaths_ = min;
  maxPaths_ = max;
  pathWhat_ = std::move(what);
}

const CommandLine::Option* CommandLine::find(std::string_view name) const {
  for (const Option& option : options_) {
    if (name == option.longName || name == option.shortName) {
      // The pointer leads into options_, so it holds only until another option is declared;
      // callers subtract options_.data() from it to get the index.
      return &option;
    }
  }
  return nullptr;
}

std::string CommandLine::readOption(int& i, int argc, char* argv[]) {
  const std::string_view arg = argv[i];
  std::string_view name = arg;
  std::optional<std::string_view> value;
  if (arg.starts_with("--")) {
    // Only the first '=' separates, so a value may contain more of them. "--cycles=" yields an
    // empty value, which differs from no value: the next argument is not taken for it.
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
  } else if (arg.size() > 2) {
    name = arg.substr(0, 2);  // "-oVALUE"
    value = arg.substr(2);
  }
  const Option* option = find(name);
  if (option == nullptr) {
    return "unknown option '" + std::string(arg) + "'";
  }
  // Recorded before the value is looked at. Both names lead to the same index, and the set keeps
  // it once.
  given_.insert(static_cast<std::size_t>(option - options_.data()));
  if (option->flag != nullptr) {
    if (value) {
      return std::string(name) + " takes no value";
    }
    *option->flag = true;
    return "";
  }
  if (!value) {
    if (i + 1 >= argc) {
      return std::string(name) + " needs a value";
    }
    // The next argument is the value whatever it looks like, even with a leading dash. Moving the
    // caller's `i` keeps parse() from reading it again as an argument of its own.
    value = argv[++i];
  }
  const std::string wanted = option->read(*value);
  if (!wanted.empty()) {
    return std::string(name) + " takes " + wanted + ", not '" + std::string(*value) + "'";
  }
  return "";
}

bool CommandLine::given(std::string_view name) const {
  const Option* option = find(name);
  return option != nullptr && given_.contains(static_cast<std::size_t>(option - options_.data()));
}

int CommandLine::complain(const std::string& what) const {
  // `what` may quote the command line, so it is passed as an argument and not as the format: a
  // percent sign in it prints as it stands.
  std::fprintf(stderr, "%s: %s\nusage: %s %s\nTry '%s --help' for more information.\n",
               tool_.c_str(), what.c_str(), tool_.c_str(), usage_.c_str(), tool_.c_str());
  return commandLineErrorStatus;
}

std::optional<int> CommandLine::parse(int argc, char* argv[]) {
  // --help and --version answer whatever else the line holds.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    // This scan does not know which arguments are values, so "--output --help" shows the help too.
    // After "--" the same words are file names.
    const std::string_view arg = argv[i];
    // What they show is output like any other: a write that fails is the tool's failure.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      const std::string shown = arg == "--version" ? tool_ + " " + toolVersion + "\n" : help();
      if (const std::string failure = writeWholeOutput(tool_.c_str(), stdout, shown);
          !failure.empty()) {
        return endWithFailure(failure);
      }
      return 0;
    }
  }
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The size test sends "-" and the empty argument to the files, and has to come before arg[0]
    // is compared.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      // The count is checked before the argument is added. Without a call of files() the maximum
      // is 0, and any file argument is unexpected.
      if (paths.size() == maxPaths_) {
        return complain(maxPaths_ == 0
                            ? "unexpected argument '" + std::string(arg) + "'"
                            : "more than one " + pathWhat_ + ": '" + std::string(arg) + "'");
      }
      paths.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::string complaint = readOption(i, argc, argv);
    if (!complaint.empty()) {
      return complain(complaint);
    }
  }
  if (paths.size() < minPaths_) {
    return complain("no " + pathWhat_ + " given");
  }
  // The files are handed over only once the whole line is accepted. Option values are written as
  // they are read, so some may have changed before a later complaint.
  if (paths_ != nullptr) {
    *paths_ = std::move(paths);
  }
  return std::nullopt;
}

std::string CommandLine::help() const {
  std::string text = "usage: " + tool_ + " " + usage_ + "\n" + summary_;
  const auto line = [&text](std::string names, const std::string& help) {
    names = "  " + names;
    // At least two blanks must separate names and help. "  --cycles N" has 12 characters and gets
    // 10 blanks; names that come to more than 20 with their indent stand on a line alone, and the
    // help starts below.
    if (names.size() + 2 > helpColumn) {
      text += names + "\n" + std::string(helpColumn, ' ');
    } else {
      text += names + std::string(helpColumn - names.size(), ' ');
    }
    // A help text of several lines goes on in the same column.
    for (const char c : help) {
      text += c;
      if (c == '\n') {
        text += std::string(helpColumn, ' ');
      }
    }
    text += "\n";
  };
  for (const Option& option : options_) {
    std::string names = option.shortName;
    if (!option.longName.empty()) {
      names += (names.empty() ? "" : ", ") + option.longName;
    }
    if (!option.valueName.empty()) {
      names += " " + option.valueName;
    }
    line(names, option.help);
  }
  line("-h, --help", "show this help");
  line("--version", "show the version");
  return text;
}

}  // namespace zq
