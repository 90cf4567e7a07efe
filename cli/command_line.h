// The command line of every tool but zqrun: options, file arguments, --help and --version, and
// the one form of a complaint, so that all tools speak alike.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

// Exit status of a malformed command line.
constexpr int commandLineErrorStatus = 2;

// The version that --version shows, the one number of the build.
extern const char* const toolVersion;

// One tool's command line. A tool declares its options and its file arguments, then calls
// parse(). Options are written "--name VALUE" or "--name=VALUE", a short one "-o VALUE" or
// "-oVALUE"; "--" ends the options, so that a file name may begin with a dash; a lone "-" is a
// file argument. A later option of the same name overrides an earlier one.
class CommandLine {
 public:
  // `usage` is the synopsis after the tool's name ("[--cycles N] FILE.int"); `summary` the
  // lines of --help that say what the tool does.
  CommandLine(std::string tool, std::string usage, std::string summary);

  // Reads the text of a value; returns "" when it is good, otherwise what it should have been
  // ("a whole number from 1 to 1000000"), which the complaint shows with the value.
  using ValueReader = std::function<std::string(std::string_view text)>;
  // The reader of a value that names a file into `value`: anything but the empty text.
  static ValueReader fileName(std::string& value);

  // An option without a value. `names` is "--name" or "-n, --name".
  void flag(std::string_view names, bool& value, std::string help);
  // An option with a value, shown in the help as `valueName`.
  void option(std::string_view names, std::string valueName, std::string help, ValueReader read);
  // An option that takes a whole number from `min` to `max`.
  void number(std::string_view names, std::string valueName, std::string help, int& value, int min,
              int max);
  // An option that takes one of `choices`; `value` receives its index.
  void choice(std::string_view names, std::string help, std::vector<std::string> choices,
              int& value);
  // The file arguments: at least `min`, at most `max` of them (`what` names one in complaints:
  // "program file").
  void files(std::vector<std::string>& paths, std::size_t min, std::size_t max, std::string what);

  // Reads the command line. Returns the status to end the tool with when it should go no
  // further: 0 once --help or --version has been shown on standard output, or 2 once a malformed
  // command line has been reported on standard error, or the status of endWithFailure() once a
  // failed write of --help or --version has been reported as the write error (cli/output.h).
  // Otherwise every value is set.
  std::optional<int> parse(int argc, char* argv[]);

  // Once parse() is done: whether the option of `name` ("--name" or "-n") was on the command
  // line, whatever its value (a value equal to the default is given all the same); and how many
  // of the options were, each counted once however often it was given.
  [[nodiscard]] bool given(std::string_view name) const;
  [[nodiscard]] std::size_t givenCount() const { return given_.size(); }

  // What --help shows.
  [[nodiscard]] std::string help() const;

  // Reports `what` is wrong with the command line, in the one form of a complaint, and returns
  // the status to end with: for a check that only the tool can make once parse() is done
  // (options that do not go together).
  int complain(const std::string& what) const;

 private:
  struct Option {
    std::string shortName;  // "-o", or empty
    std::string longName;   // "--output", or empty
    std::string valueName;  // empty for a flag
    std::string help;
    bool* flag = nullptr;
    ValueReader read;
  };

  const Option* find(std::string_view name) const;
  // Reads the argument at `i` (and for a value, perhaps the next); returns the complaint.
  std::string readOption(int& i, int argc, char* argv[]);

  std::string tool_;
  std::string usage_;
  std::string summary_;
  std::vector<Option> options_;
  std::set<std::size_t> given_;  // the options on the command line, by their index
  std::vector<std::string>* paths_ = nullptr;
  std::size_t minPaths_ = 0;
  std::size_t maxPaths_ = 0;
  std::string pathWhat_ = "file";
};

}  // namespace zq
