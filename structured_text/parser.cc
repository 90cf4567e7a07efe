/*
 * Turns the tokens of a Structured Text source into a tree of units, declarations, statements and
 * expressions by recursive descent, with one token position that moves only forward. Binary
 * operators are read by a precedence table, the rest by a method per construct. An error is
 * recorded and then either parsing simply goes on, or SyntaxError unwinds to the nearest list of
 * units, declarations or statements, which skips ahead and resumes, so one run reports many
 * errors. ErrorLimit unwinds the whole parse. parseSource runs lexer and parser over a file and
 * merges their findings by place; parseExpressionText does the same for a lone expression, without
 * the sorting.
 */
#include "structured_text/parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structured_text/lexer.h"

namespace zq::st {

namespace {

// The language's keywords: the subset's, and those of the constructs it refuses.
constexpr std::array keywords = {"PROGRAM",
                                 "END_PROGRAM",
                                 "FUNCTION_BLOCK",
                                 "END_FUNCTION_BLOCK",
                                 "FUNCTION",
                                 "END_FUNCTION",
                                 "VAR",
                                 "VAR_INPUT",
                                 "VAR_OUTPUT",
                                 "VAR_IN_OUT",
                                 "VAR_TEMP",
                                 "VAR_GLOBAL",
                                 "VAR_EXTERNAL",
                                 "VAR_ACCESS",
                                 "VAR_CONFIG",
                                 "VAR_STAT",
                                 "VAR_INST",
                                 "END_VAR",
                                 "CONSTANT",
                                 "RETAIN",
                                 "NON_RETAIN",
                                 "PERSISTENT",
                                 "AT",
                                 "IF",
                                 "THEN",
                                 "ELSIF",
                                 "ELSE",
                                 "END_IF",
                                 "CASE",
                                 "OF",
                                 "END_CASE",
                                 "FOR",
                                 "TO",
                                 "BY",
                                 "DO",
                                 "END_FOR",
                                 "WHILE",
                                 "END_WHILE",
                                 "REPEAT",
                                 "UNTIL",
                                 "END_REPEAT",
                                 "EXIT",
                                 "RETURN",
                                 "CONTINUE",
                                 "JMP",
                                 "NOT",
                                 "AND",
                                 "OR",
                                 "XOR",
                                 "MOD",
                                 "TRUE",
                                 "FALSE",
                                 "BOOL",
                                 "INT",
                                 "TIME",
                                 "SINT",
                                 "DINT",
                                 "LINT",
                                 "USINT",
                                 "UINT",
                                 "UDINT",
                                 "ULINT",
                                 "BYTE",
                                 "WORD",
                                 "DWORD",
                                 "LWORD",
                                 "REAL",
                                 "LREAL",
                                 "STRING",
                                 "WSTRING",
                                 "CHAR",
                                 "WCHAR",
                                 "DATE",
                                 "TIME_OF_DAY",
                                 "TOD",
                                 "DATE_AND_TIME",
                                 "DT",
                                 "LTIME",
                                 "ARRAY",
                                 "STRUCT",
                                 "END_STRUCT",
                                 "TYPE",
                                 "END_TYPE",
                                 "POINTER",
                                 "REF_TO",
                                 "REFERENCE",
                                 "METHOD",
                                 "END_METHOD",
                                 "ACTION",
                                 "END_ACTION",
                                 "PROPERTY",
                                 "END_PROPERTY",
                                 "INTERFACE",
                                 "END_INTERFACE",
                                 "CLASS",
                                 "END_CLASS",
                                 "END_STEP",
                                 "INITIAL_STEP",
                                 "TRANSITION",
                                 "END_TRANSITION",
                                 "CONFIGURATION",
                                 "END_CONFIGURATION",
                                 "RESOURCE",
                                 "END_RESOURCE",
                                 "EXTENDS",
                                 "IMPLEMENTS",
                                 "THIS",
                                 "SUPER",
                                 "NAMESPACE",
                                 "END_NAMESPACE",
                                 "ANY"};

// The elementary types outside the subset.
constexpr std::array unsupportedTypes = {"SINT",  "DINT",          "LINT",  "USINT", "UINT",
                                         "UDINT", "ULINT",         "BYTE",  "WORD",  "DWORD",
                                         "LWORD", "CHAR",          "WCHAR", "DATE",  "TIME_OF_DAY",
                                         "TOD",   "DATE_AND_TIME", "DT",    "LTIME", "ANY"};

// How deep expressions and statements may nest: far more than any program writes, and far less
// than the stack holds.
constexpr int deepestNesting = 100;

// The most operators in one expression.
constexpr int mostOperators = 1000;

// Declared ahead of its definition because isVariableKeyword calls it first.
template <std::size_t n>
bool among(const std::array<const char*, n>& words, std::string_view word);

// Whether `upper` begins a block of declarations: VAR, VAR_INPUT, VAR_GLOBAL, ...
bool isVariableKeyword(std::string_view upper) {
  // The prefix alone is not enough: a variable may be named VAR_SPEED, which is not in the keyword
  // table and so stays a name.
  return upper == "VAR" || (upper.starts_with("VAR_") && among(keywords, upper));
}

template <std::size_t n>
bool among(const std::array<const char*, n>& words, std::string_view word) {
  // The comparison with a string_view is by characters, not by pointer, and is case-sensitive, so
  // callers pass the upper-case form.
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A binary operator as the source writes it, and its precedence: 0 binds least.
struct BinaryOperatorWord {
  int level;
  const char* text;
  bool word;  // a keyword (AND), not a symbol (&)
  BinaryOperator binary;
};

// The binary operators by the standard's precedence, from OR, which binds least, to * / MOD.
constexpr std::array binaryOperators = {
    BinaryOperatorWord{0, "OR", true, BinaryOperator::logicalOr},
    BinaryOperatorWord{1, "XOR", true, BinaryOperator::logicalXor},
    BinaryOperatorWord{2, "AND", true, BinaryOperator::logicalAnd},
    BinaryOperatorWord{2, "&", false, BinaryOperator::logicalAnd},
    BinaryOperatorWord{3, "=", false, BinaryOperator::equal},
    BinaryOperatorWord{3, "<>", false, BinaryOperator::notEqual},
    BinaryOperatorWord{4, "<", false, BinaryOperator::less},
    BinaryOperatorWord{4, ">", false, BinaryOperator::greater},
    BinaryOperatorWord{4, "<=", false, BinaryOperator::lessOrEqual},
    BinaryOperatorWord{4, ">=", false, BinaryOperator::greaterOrEqual},
    BinaryOperatorWord{5, "+", false, BinaryOperator::add},
    BinaryOperatorWord{5, "-", false, BinaryOperator::subtract},
    BinaryOperatorWord{6, "*", false, BinaryOperator::multiply},
    BinaryOperatorWord{6, "/", false, BinaryOperator::divide},
    BinaryOperatorWord{6, "MOD", true, BinaryOperator::modulo},
};
// One more than the highest level in the table above. parseLevel climbs from 0 and hands over to
// parseUnary at this number, so an operator added at a new level 7 would not be found until this
// grows too.
constexpr int precedenceLevels = 7;

// Thrown after an error has been reported, to go on at the next statement or declaration.
struct SyntaxError {};
// Thrown when the error limit is reached.
struct ErrorLimit {};

// Holds the tokens and the position in them. Methods keep `const Token&` references across calls
// of next(), which works because tokens_ does not change after construction. The options and the
// diagnostics are held by reference and must outlive the parser.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const ParseOptions& options,
         std::vector<Diagnostic>& diagnostics)
      : tokens_(std::move(tokens)),
        options_(options),
        diagnostics_(diagnostics),
        errors_(options.errorsBefore) {
    // Errors that the lexer has already put in the list count toward the limit, on top of those of
    // earlier sources in errorsBefore. Warnings do not count.
    for (const Diagnostic& diagnostic : diagnostics_) {
      if (diagnostic.severity == Severity::error) {
        ++errors_;
      }
    }
  }

  // False means that the error limit stopped the parse; the tree then holds the units completed
  // before that. Other errors still give true, so the caller learns of them from the diagnostics.
  // No SyntaxError reaches this method, since parseUnits catches those.
  bool parseFile(CompilationUnit& tree) {
    try {
      // The limit may be reached before the first token is parsed, by the lexer's errors or by
      // errorsBefore alone.
      checkLimit();
      parseUnits(tree);
    } catch (const ErrorLimit&) {
      return false;
    }
    return true;
  }

  // Gives nothing after a syntax error, for there is no later statement to resume at. Empty text
  // fails in parsePrimary, which finds the end where an expression should begin.
  std::optional<Expression> parseOneExpression() {
    try {
      Expression expression = parseExpression();
      // Without this check `a b` would pass as the expression `a`, with the rest silently ignored.
      if (peek().kind != TokenKind::end) {
        fail(peek().place, "expected the end of the expression, not " + shown(peek()));
      }
      return expression;
    } catch (const SyntaxError&) {
      return std::nullopt;
    } catch (const ErrorLimit&) {
      return std::nullopt;
    }
  }

 private:
  // The tokens -------------------------------------------------------------------------------

  [[nodiscard]] const Token& peek(std::size_t ahead = 0) const {
    // Looking past the last token gives that last token, the end, so lookahead needs no bounds
    // check at its callers. The list must hold at least one token, or size() - 1 would wrap
    // around.
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  const Token& next() {
    const Token& token = peek();
    // The position stays on the end token: calling next() there returns it again and again. Loops
    // that skip tokens must therefore test for the end themselves.
    if (at_ + 1 < tokens_.size()) {
      ++at_;
    }
    return token;
  }
  [[nodiscard]] bool isWord(std::string_view upper, std::size_t ahead = 0) const {
    // The argument must be in upper case. The token's `upper` is compared, so the source may write
    // the word in any case.
    return peek(ahead).kind == TokenKind::word && peek(ahead).upper == upper;
  }
  [[nodiscard]] bool isSymbol(std::string_view symbol, std::size_t ahead = 0) const {
    return peek(ahead).kind == TokenKind::symbol && peek(ahead).text == symbol;
  }
  [[nodiscard]] bool isName(std::size_t ahead = 0) const {
    return peek(ahead).kind == TokenKind::word && !isKeyword(peek(ahead).upper);
  }
  bool acceptSymbol(std::string_view symbol) {
    if (isSymbol(symbol)) {
      next();
      return true;
    }
    return false;
  }
  bool acceptWord(std::string_view upper) {
    if (isWord(upper)) {
      next();
      return true;
    }
    return false;
  }

  // A token as a message shows it.
  static std::string shown(const Token& token) {
    // The end token is described in words, as quoting its text would show nothing useful.
    if (token.kind == TokenKind::end) {
      return "the end of the file";
    }
    return "'" + token.text + "'";
  }

  // Diagnostics -----------------------------------------------------------------------------

  void checkLimit() const {
    // A limit of 0 or less means no limit. With a limit of 3 the third error is stored first and
    // then ends the parse, so it still appears in the list.
    if (options_.maxErrors > 0 && errors_ >= options_.maxErrors) {
      throw ErrorLimit{};
    }
  }

  // Records an error and returns, so that parsing goes on where it stands. It suits faults in a
  // construct whose extent is clear, such as a CONSTANT with a location; fail is for places where
  // the parser no longer knows how to read on.
  void error(Place where, std::string text) {
    diagnostics_.push_back({Severity::error, where.line, where.column, std::move(text)});
    ++errors_;
    checkLimit();
  }

  // Reports an error (none at a token that the lexer reported) and throws SyntaxError.
  [[noreturn]] void fail(Place where, std::string text) {
    // A token of kind invalid already has its message from the lexer, and a second one at the same
    // place would only repeat it. This works only while the parser still stands at that token, so
    // callers must fail before they step past it.
    if (peek().kind != TokenKind::invalid || peek().place.line != where.line ||
        peek().place.column != where.column) {
      error(where, std::move(text));
    }
    throw SyntaxError{};
  }

  // `construct` brings its own verb ("arrays are", "JMP is"), to which the rest of the sentence is
  // added.
  [[noreturn]] void notSupported(const Token& token, const std::string& construct) {
    fail(token.place, construct + " not supported");
  }

  // `after` is put straight behind the quoted symbol, so it begins with a blank or is empty.
  // Nothing is consumed on failure, which leaves the unexpected token to the recovery.
  void expectSymbol(std::string_view symbol, std::string_view after) {
    if (!acceptSymbol(symbol)) {
      fail(peek().place, "expected '" + std::string(symbol) + "'" + std::string(after) + ", not " +
                             shown(peek()));
    }
  }

  void expectWord(std::string_view upper, std::string_view after) {
    if (!acceptWord(upper)) {
      fail(peek().place,
           "expected " + std::string(upper) + std::string(after) + ", not " + shown(peek()));
    }
  }

  // A name: a word that is no keyword. `what` says what it names, for the message.
  const Token& expectName(std::string_view what) {
    // Tested before the general case so that a variable called `Type` is told that its name is a
    // keyword, instead of merely that a name was expected.
    if (peek().kind == TokenKind::word && isKeyword(peek().upper)) {
      fail(peek().place, "'" + peek().text + "' is a keyword, no name of " + std::string(what));
    }
    if (!isName()) {
      fail(peek().place, "expected the name of " + std::string(what) + ", not " + shown(peek()));
    }
    return next();
  }

  // Skips up to the word `end` (and past it): what a refused construct spans. Stops at the end
  // of the file.
  void skipPast(std::string_view end) {
    // Nesting is not counted: the first occurrence of `end` finishes the skip, whatever stands
    // between.
    while (peek().kind != TokenKind::end && !isWord(end)) {
      next();
    }
    acceptWord(end);
  }

  // Units -------------------------------------------------------------------------------------

  void parseUnits(CompilationUnit& tree) {
    // Set once a PROGRAM has begun. It serves both to refuse units that come after it and to
    // notice at the end that there was none.
    bool program = false;
    while (peek().kind != TokenKind::end) {
      const Token& token = peek();
      try {
        if (isWord("FUNCTION_BLOCK") || isWord("FUNCTION") || isWord("PROGRAM")) {
          const UnitKind kind = isWord("PROGRAM")          ? UnitKind::program
                                : isWord("FUNCTION_BLOCK") ? UnitKind::functionBlock
                                                           : UnitKind::function;
          if (kind == UnitKind::program && !options_.needsProgram) {
            // These are faults of order, not of syntax, so the unit is still parsed and kept, and
            // errors inside it are found in the same run.
            error(token.place, "a PROGRAM here: this source holds function blocks");
          } else if (program) {
            error(token.place,
                  kind == UnitKind::program
                      ? "a second PROGRAM: a file holds one"
                      : token.upper + " after the PROGRAM: the definitions come first");
          }
          // Set before parseUnit, which may throw: a PROGRAM with a broken header must not also
          // cause the message that the file holds none.
          program = program || kind == UnitKind::program;
          tree.units.push_back(parseUnit(kind));
        } else if (isWord("TYPE")) {
          refuseBlock("TYPE declarations are", "END_TYPE");
        } else if (isWord("CONFIGURATION")) {
          refuseBlock("CONFIGURATION is", "END_CONFIGURATION");
        } else if (isWord("RESOURCE")) {
          refuseBlock("RESOURCE is", "END_RESOURCE");
        } else if (isWord("VAR_GLOBAL")) {
          refuseBlock("VAR_GLOBAL is", "END_VAR");
        } else if (isWord("CLASS")) {
          refuseBlock("CLASS is", "END_CLASS");
        } else if (isWord("INTERFACE")) {
          refuseBlock("INTERFACE is", "END_INTERFACE");
        } else if (isWord("NAMESPACE")) {
          refuseBlock("NAMESPACE is", "END_NAMESPACE");
        } else if (isWord("METHOD")) {
          refuseBlock("methods are", "END_METHOD");
        } else if (isWord("ACTION")) {
          refuseBlock("ACTIONs are", "END_ACTION");
        } else {
          fail(token.place, std::string("expected ") +
                                (options_.needsProgram ? "PROGRAM, FUNCTION_BLOCK or FUNCTION"
                                                       : "FUNCTION_BLOCK or FUNCTION") +
                                ", not " + shown(token));
        }
      } catch (const SyntaxError&) {
        // Go on at the next unit.
        if (&peek() == &token) {
          next();
        }
        // Only the three unit keywords end the skip. A TYPE block that follows a stray token is
        // therefore passed over without a message of its own.
        while (peek().kind != TokenKind::end && !isWord("FUNCTION_BLOCK") && !isWord("FUNCTION") &&
               !isWord("PROGRAM")) {
          next();
        }
      }
    }
    if (options_.needsProgram && !program) {
      error(peek().place, "the file holds no PROGRAM: PROGRAM name ... END_PROGRAM");
    }
  }

  // Reports `construct` ("TYPE declarations are") not supported and skips past `end`.
  void refuseBlock(const std::string& construct, std::string_view end) {
    const Token& token = next();
    error(token.place, construct + " not supported");
    skipPast(end);
  }

  // Reads the header, then the VAR blocks, the statements and the end word. Errors in declarations
  // and statements are dealt with further in; a SyntaxError that leaves this method comes from the
  // header, and then the unit is lost as a whole.
  Unit parseUnit(UnitKind kind) {
    const Token& keyword = next();
    Unit unit;
    unit.kind = kind;
    unit.standard = options_.standard;
    const std::string what = kind == UnitKind::program         ? "a PROGRAM"
                             : kind == UnitKind::functionBlock ? "a FUNCTION_BLOCK"
                                                               : "a FUNCTION";
    const std::string end = kind == UnitKind::program         ? "END_PROGRAM"
                            : kind == UnitKind::functionBlock ? "END_FUNCTION_BLOCK"
                                                              : "END_FUNCTION";
    (void)keyword;
    const Token& name = expectName(what);
    unit.place = name.place;
    unit.name = name.text;
    if (isWord("EXTENDS") || isWord("IMPLEMENTS")) {
      error(peek().place, peek().upper + " is not supported");
      next();
      // Passes over the list of base names, so that parsing resumes at the VAR block behind it.
      while (isName() || isSymbol(",")) {
        next();
      }
    }
    // The result is stored as a variable with the FUNCTION's own name and the section `result`. It
    // is added before any VAR block is read, so it is the first of the unit's variables.
    if (kind == UnitKind::function) {
      expectSymbol(":", " and the type of the FUNCTION's result");
      Variable result;
      result.place = name.place;
      result.name = name.text;
      result.section = Section::result;
      parseType(result);
      if (result.type == Type::block) {
        error(result.typePlace, "a FUNCTION's result is BOOL, INT or TIME");
      }
      unit.resultType = result.type;
      unit.variables.push_back(std::move(result));
    }
    // Blocks are accepted only ahead of the statements. A later VAR stops parseStatements, matches
    // none of the loops below, and is reported as standing where the end word was expected.
    while (peek().kind == TokenKind::word && isVariableKeyword(peek().upper)) {
      parseVariableBlock(unit);
    }
    unit.body = parseStatements(0);
    // An END_IF without an IF would otherwise end the body early. Each round consumes one such
    // word and appends the statements behind it, so the rest of the unit is still checked.
    while (atStrayWord()) {
      // A word that ends or continues a statement that is not there: reported, and passed.
      error(peek().place, "'" + peek().text + "' without the statement it belongs to");
      next();
      std::vector<Statement> more = parseStatements(0);
      unit.body.insert(unit.body.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
    while (isWord("METHOD") || isWord("ACTION") || isWord("PROPERTY")) {
      if (isWord("METHOD")) {
        refuseBlock("methods are", "END_METHOD");
      } else if (isWord("ACTION")) {
        refuseBlock("ACTIONs are", "END_ACTION");
      } else {
        refuseBlock("properties are", "END_PROPERTY");
      }
    }
    // A missing end word does not throw: the unit is returned with everything read so far.
    if (!acceptWord(end)) {
      error(peek().place, "expected " + end + " (the end of " + what + " '" + unit.name +
                              "'), not " + shown(peek()));
      // Go on at the next unit: the statements of this one are kept.
      while (peek().kind != TokenKind::end && !isWord("FUNCTION_BLOCK") && !isWord("FUNCTION") &&
             !isWord("PROGRAM")) {
        // If the end word turns up later, the skip finishes right behind it and what follows is
        // again read as a new unit.
        if (acceptWord(end)) {
          break;
        }
        next();
      }
    }
    return unit;
  }

  // Declarations ------------------------------------------------------------------------------

  void parseVariableBlock(Unit& unit) {
    const Token& keyword = next();
    Section section = Section::var;
    // Only VAR, VAR_INPUT and VAR_OUTPUT are parsed. Any other kind of block is reported once at
    // its keyword and skipped up to END_VAR.
    if (keyword.upper == "VAR_INPUT") {
      section = Section::input;
    } else if (keyword.upper == "VAR_OUTPUT") {
      section = Section::output;
    } else if (keyword.upper != "VAR") {
      error(keyword.place, keyword.upper + " is not supported");
      skipPast("END_VAR");
      return;
    }
    bool constant = false;
    bool retain = false;
    // Qualifiers may come in any order and number. One that does not fit is reported but still
    // consumed, so the declarations behind it are read normally.
    for (;;) {
      if (isWord("CONSTANT")) {
        if (section != Section::var) {
          error(peek().place, "a CONSTANT is declared in VAR CONSTANT, not in " + keyword.upper);
        }
        constant = true;
      } else if (isWord("RETAIN")) {
        if (unit.kind == UnitKind::function) {
          error(peek().place, "a FUNCTION keeps no values from one call to the next: no RETAIN");
        }
        retain = true;
      } else if (isWord("NON_RETAIN")) {
        // The default.
      } else if (isWord("PERSISTENT")) {
        error(peek().place, "PERSISTENT is not supported: RETAIN variables are kept by zqserve");
      } else {
        break;
      }
      next();
    }
    if (constant && retain) {
      error(keyword.place, "a CONSTANT is not RETAIN: it has its value anew at every start");
    }
    if (unit.kind == UnitKind::function && section == Section::output) {
      error(keyword.place, "VAR_OUTPUT of a FUNCTION is not supported: it gives its result");
    }
    while (peek().kind != TokenKind::end && !isWord("END_VAR")) {
      // A keyword usually means that END_VAR is missing. Followed by ':' or ',' it is taken for a
      // badly chosen name instead: `TO : INT;` goes on to parseDeclaration, which reports that TO
      // is a keyword, and the block continues.
      if (peek().kind == TokenKind::word && isKeyword(peek().upper) && !isSymbol(":", 1) &&
          !isSymbol(",", 1)) {
        // A block without its END_VAR: the next block or the statements begin.
        break;
      }
      const std::size_t start = at_;
      try {
        parseDeclaration(unit, section, constant, retain);
      } catch (const SyntaxError&) {
        // expectName can fail without consuming anything. Without this step skipDeclaration might
        // stop at the very same token and the loop would never end.
        if (at_ == start) {
          next();
        }
        skipDeclaration();
      }
    }
    // Only reported, not thrown, so that the statements after an unclosed block are still parsed.
    if (!acceptWord("END_VAR")) {
      error(peek().place,
            "expected END_VAR (the end of " + keyword.upper + "), not " + shown(peek()));
    }
  }

  // Skips to the next declaration: past a ';', or to END_VAR.
  void skipDeclaration() {
    while (peek().kind != TokenKind::end && !isWord("END_VAR")) {
      if (acceptSymbol(";")) {
        return;
      }
      // Must come before the test for END_ words below, which would otherwise stop at END_STRUCT
      // in the middle of a refused declaration.
      if (isWord("END_STRUCT")) {
        next();
        continue;
      }
      // These words are left in place for parseVariableBlock, which decides whether its block ends
      // there.
      if (peek().kind == TokenKind::word &&
          (isVariableKeyword(peek().upper) || peek().upper.starts_with("END_"))) {
        return;
      }
      next();
    }
  }

  // Reads `a, b AT %IX3 : INT := 5;` in source order: names, location, type, initial value. The
  // variables are gathered in `declared` and join the unit only after the ';', so a syntax error
  // adds none of them.
  void parseDeclaration(Unit& unit, Section section, bool constant, bool retain) {
    std::vector<Variable> declared;
    for (;;) {
      const Token& name = expectName("a variable");
      Variable variable;
      variable.place = name.place;
      variable.name = name.text;
      variable.section = section;
      variable.constant = constant;
      variable.retain = retain;
      declared.push_back(std::move(variable));
      if (!acceptSymbol(",")) {
        break;
      }
    }
    Location location;
    bool located = false;
    if (isWord("AT")) {
      const Token& at = next();
      if (peek().kind != TokenKind::location) {
        fail(peek().place, "expected a location after AT (%IX3, %QW7), not " + shown(peek()));
      }
      location = next().location;
      located = true;
      // The faults of a location are reported without giving up the declaration, so its variable
      // still exists for the rest of the unit.
      if (declared.size() > 1) {
        error(at.place, "one variable at a location: AT follows a single name");
      }
      if (unit.kind != UnitKind::program) {
        error(at.place,
              "only the PROGRAM's variables are located: no AT in " +
                  std::string(unit.kind == UnitKind::function ? "a FUNCTION" : "a FUNCTION_BLOCK"));
      }
      if (constant) {
        error(at.place, "a CONSTANT has no location");
      }
    }
    expectSymbol(":", " and the variable's type");
    // A scratch variable that only carries what parseType fills in: the type, its place and the
    // block's name.
    Variable typed;
    parseType(typed);
    std::vector<Expression> initial;
    if (acceptSymbol(":=")) {
      // After an instance's type a '(' opens a list of input values, which is refused. For the
      // other types it is an ordinary parenthesized expression, as in `x : INT := (1 + 2) * 3;`.
      if (typed.type == Type::block && isSymbol("(")) {
        notSupported(peek(), "initial values of an instance's inputs are");
      }
      if (isSymbol("[")) {
        notSupported(peek(), "arrays are");
      }
      initial.push_back(parseExpression());
    }
    expectSymbol(";", " after the declaration");
    for (Variable& variable : declared) {
      variable.type = typed.type;
      variable.typePlace = typed.typePlace;
      variable.blockName = typed.blockName;
      variable.located = located;
      variable.location = location;
      // Copied, not moved, because each name of the list needs the value: `a, b : INT := 5;` gives
      // both variables their own expression.
      variable.initial = initial;
      unit.variables.push_back(std::move(variable));
    }
  }

  // Fills in `type` and `typePlace`, and `blockName` for a function block. Refused types throw,
  // each with a message that fits its construct, so the specific tests have to stand before the
  // general one for keywords.
  void parseType(Variable& variable) {
    const Token& token = peek();
    variable.typePlace = token.place;
    if (token.kind != TokenKind::word) {
      if (isSymbol("(")) {
        notSupported(token, "enumerations are");
      }
      fail(token.place,
           "expected a type (BOOL, INT, TIME or a function block), not " + shown(token));
    }
    const std::string& upper = token.upper;
    if (upper == "BOOL" || upper == "INT" || upper == "TIME") {
      next();
      variable.type = upper == "BOOL"  ? Type::boolType
                      : upper == "INT" ? Type::intType
                                       : Type::timeType;
      // Catches `INT(0..10)`, which would otherwise be reported as a missing ';' after the
      // declaration.
      if (isSymbol("(")) {
        notSupported(peek(), "subranges are");
      }
      return;
    }
    if (upper == "ARRAY") {
      notSupported(token, "arrays are");
    }
    if (upper == "POINTER" || upper == "REF_TO" || upper == "REFERENCE") {
      notSupported(token, "pointers and references are");
    }
    if (upper == "STRING" || upper == "WSTRING") {
      notSupported(token, upper + " is");
    }
    if (upper == "REAL" || upper == "LREAL") {
      notSupported(token, upper + " is");
    }
    if (upper == "STRUCT") {
      // Reported with error() because the fields have to be skipped before the throw. Otherwise
      // the ';' of the first field would end skipDeclaration inside the STRUCT, and the other
      // fields would be read as variables.
      error(token.place, "STRUCT is not supported");
      skipPast("END_STRUCT");
      throw SyntaxError{};
    }
    if (among(unsupportedTypes, upper)) {
      fail(token.place,
           "the type " + upper + " is not supported: the types are BOOL, INT and TIME");
    }
    if (isKeyword(upper)) {
      fail(token.place,
           "expected a type (BOOL, INT, TIME or a function block), not " + shown(token));
    }
    // Any other name is taken for a function block. Whether one of that name exists is not checked
    // here.
    next();
    variable.type = Type::block;
    variable.blockName = token.text;
  }

  // Statements -------------------------------------------------------------------------------

  // Whether the parser stands at a word that ends a list of statements.
  [[nodiscard]] bool atEndOfStatements() const {
    const Token& token = peek();
    if (token.kind == TokenKind::end) {
      return true;
    }
    if (token.kind != TokenKind::word) {
      return false;
    }
    // Besides the words that close a list, this holds those that begin a unit, a method or a VAR
    // block. With a missing END_IF the list thus ends at the next unit instead of running through
    // it.
    static constexpr std::array ends = {
        "END_IF",       "ELSIF",          "ELSE",       "END_CASE",    "END_FOR",
        "END_WHILE",    "UNTIL",          "END_REPEAT", "END_PROGRAM", "END_FUNCTION_BLOCK",
        "END_FUNCTION", "FUNCTION_BLOCK", "FUNCTION",   "PROGRAM",     "METHOD",
        "ACTION",       "PROPERTY",       "END_VAR"};
    return among(ends, token.upper) || isVariableKeyword(token.upper);
  }

  // Whether the parser stands at a word that ends or continues a compound statement.
  [[nodiscard]] bool atStrayWord() const {
    // Leaves out the ends and beginnings of units, which the table above includes: a stray word
    // may be passed over, whereas those must stay for parseUnit.
    static constexpr std::array words = {"END_IF",  "ELSIF",     "ELSE",  "END_CASE",
                                         "END_FOR", "END_WHILE", "UNTIL", "END_REPEAT"};
    return peek().kind == TokenKind::word && among(words, peek().upper);
  }

  // Whether the parser stands at the label of a CASE branch: an integer, a literal, a sign, or
  // a name followed by ',', '..' or ':'.
  [[nodiscard]] bool atCaseLabel() const {
    const Token& token = peek();
    if (token.kind == TokenKind::integer || token.kind == TokenKind::literal || isSymbol("-") ||
        isSymbol("+")) {
      return true;
    }
    // ':=' is a symbol of its own, so `a := 1;` is not mistaken for the label `a:`. A name needs
    // the second token for this decision; a number or a sign cannot begin a statement and is
    // enough by itself.
    return isName() && (isSymbol(",", 1) || isSymbol("..", 1) || isSymbol(":", 1));
  }

  std::vector<Statement> parseStatements(int depth, bool inCase = false) {
    std::vector<Statement> statements;
    // `inCase` is set just for the direct body of a CASE branch, where the next label ends the
    // list. An IF inside the branch parses its own lists without it.
    while (!atEndOfStatements() && !(inCase && atCaseLabel())) {
      const std::size_t start = at_;
      try {
        statements.push_back(parseStatement(depth));
      } catch (const SyntaxError&) {
        // The broken statement is left out of the list and those after it are still parsed.
        skipStatement(start);
      }
    }
    return statements;
  }

  // After an error in the statement that began at `start`: on at the next one, past a ';' or at a
  // word that begins or ends statements.
  void skipStatement(std::size_t start) {
    // The failure may have come at the first token, which would fail the same way again.
    if (at_ == start) {
      next();
    }
    static constexpr std::array starts = {"IF", "CASE", "FOR", "WHILE", "REPEAT", "EXIT", "RETURN"};
    while (!atEndOfStatements()) {
      if (acceptSymbol(";")) {
        return;
      }
      // Only keywords are trusted to begin a new statement. A name may just as well belong to the
      // middle of the broken one, so it is skipped.
      if (peek().kind == TokenKind::word && among(starts, peek().upper)) {
        return;
      }
      next();
    }
  }

  // Checks the nesting of an expression at `depth` within the statement being parsed, or of
  // that statement: together they bound the stack that the parse takes.
  void checkDepth(int depth, Place where) {
    // Both depths draw on the same stack, hence the sum: in a statement at depth 60, 40 nested
    // parentheses reach 100 and pass, while 41 are refused.
    if (depth + statementDepth_ > deepestNesting) {
      fail(where, "nested too deep: at most " + std::to_string(deepestNesting) + " levels");
    }
  }

  // Parses a compound statement's header with `header`; after an error in it, goes on after
  // the word `word` that ends it (THEN, DO, OF), when it comes before the next ';' or the end of
  // the statements, so that the body is parsed as usual.
  template <typename Header>
  void headerThen(std::string_view word, std::string_view after, Header header) {
    // In `IF a + THEN b := 1; END_IF` the expression fails at THEN. The loop stops there, THEN is
    // consumed, and the body and END_IF are read as usual. The statement then has no condition in
    // the tree.
    try {
      header();
      expectWord(word, after);
    } catch (const SyntaxError&) {
      while (!atEndOfStatements() && !isSymbol(";") && !isWord(word)) {
        next();
      }
      if (!acceptWord(word)) {
        // The keyword did not come, so the original error passes on and the list of statements
        // recovers from it.
        throw;
      }
    }
  }

  // The ';' that ends a simple statement.
  void endStatement(std::string_view what) {
    if (!acceptSymbol(";")) {
      fail(peek().place, "expected ';' after " + std::string(what) + ", not " + shown(peek()));
    }
  }

  // The ';' after END_IF and the like, which many programs leave out.
  void endCompound() { acceptSymbol(";"); }

  Statement parseStatement(int depth) {
    const Token& token = peek();
    // Has to precede any check of depth, since checkDepth adds this to the depth within an
    // expression.
    statementDepth_ = depth;
    // The arguments of a call statement are parsed at depth 1, where parseExpression does not
    // reset the count, so it has to start from zero here.
    operators_ = 0;
    // Bounds the nesting of statements alone: one at depth 100 still parses, one at 101 does not.
    checkDepth(0, token.place);
    Statement statement;
    statement.place = token.place;
    if (acceptSymbol(";")) {
      statement.kind = StatementKind::empty;
      return statement;
    }
    if (token.kind == TokenKind::word) {
      const std::string& upper = token.upper;
      if (upper == "IF") {
        return parseIf(depth);
      }
      if (upper == "CASE") {
        return parseCase(depth);
      }
      if (upper == "FOR") {
        return parseFor(depth);
      }
      if (upper == "WHILE") {
        next();
        statement.kind = StatementKind::whileLoop;
        headerThen("DO", " after WHILE's condition",
                   [&] { statement.value.push_back(parseExpression()); });
        statement.body = parseStatements(depth + 1);
        expectEnd("END_WHILE", "WHILE", token);
        return statement;
      }
      if (upper == "REPEAT") {
        next();
        // The one loop whose condition follows its body. There is no header to recover with
        // headerThen, so an error in the condition discards the whole statement.
        statement.kind = StatementKind::repeatLoop;
        statement.body = parseStatements(depth + 1);
        expectEnd("UNTIL", "REPEAT", token);
        statement.value.push_back(parseExpression());
        expectWord("END_REPEAT", " after UNTIL's condition");
        endCompound();
        return statement;
      }
      if (upper == "EXIT" || upper == "RETURN") {
        next();
        statement.kind =
            upper == "EXIT" ? StatementKind::exitStatement : StatementKind::returnStatement;
        endStatement(upper);
        return statement;
      }
      if (upper == "JMP") {
        notSupported(token, "JMP is");
      }
      if (upper == "CONTINUE") {
        notSupported(token, "CONTINUE is");
      }
      // STEP is not in the keyword table and may name a variable. Only the form `STEP name :` is
      // taken for an SFC step, so `step := 1;` remains an assignment.
      if ((upper == "STEP" && isName(1) && isSymbol(":", 2)) || upper == "INITIAL_STEP" ||
          upper == "TRANSITION") {
        error(token.place, "SFC steps and transitions are not supported");
        // The text up to the end word is skipped before the throw, so that the contents of the
        // step are not parsed as statements.
        skipPast(upper == "TRANSITION" ? "END_TRANSITION" : "END_STEP");
        throw SyntaxError{};
      }
      if (upper == "THIS" || upper == "SUPER") {
        notSupported(token, "methods are");
      }
      // Reached by keywords that can neither begin nor end a statement, such as THEN or OF. With
      // them gone, the word must be a name.
      if (isKeyword(upper)) {
        fail(token.place, "expected a statement, not the keyword " + upper);
      }
      return parseNameStatement(token);
    }
    if (token.kind == TokenKind::location) {
      notSupported(token, "a location in a statement is: declare a variable AT it, which is");
    }
    fail(token.place, "expected a statement, not " + shown(token));
  }

  // The word that ends a compound statement: reported at what stands there instead.
  void expectEnd(std::string_view end, std::string_view what, const Token& begin) {
    if (!acceptWord(end)) {
      // For `WHILE a DO ... END_IF` the END_IF is reported and consumed, and the loop counts as
      // closed and is kept. The alternative below throws without consuming the word, for example
      // at END_PROGRAM, which an outer level still needs.
      if (atStrayWord()) {
        // Another statement's end, taken for this one's: the statements after it are parsed.
        error(peek().place, "expected " + std::string(end) + " (the end of the " +
                                std::string(what) + " of line " + std::to_string(begin.place.line) +
                                "), not " + shown(peek()));
        next();
        return;
      }
      fail(peek().place, "expected " + std::string(end) + " (the end of the " + std::string(what) +
                             " of line " + std::to_string(begin.place.line) + "), not " +
                             shown(peek()));
    }
  }

  // Decides between assignment and call by what follows the name or `name.member`. The caller has
  // only looked at the name; it is consumed here.
  Statement parseNameStatement(const Token& name) {
    Statement statement;
    statement.place = name.place;
    next();
    Expression target;
    target.kind = ExpressionKind::name;
    target.place = name.place;
    target.name = name.text;
    // Tested ahead of the rest because `again:` would otherwise be reported as a missing ':='.
    if (isSymbol(":")) {
      notSupported(name, "labels are");
    }
    readReference(name, target);
    if (acceptSymbol(":=")) {
      statement.kind = StatementKind::assignment;
      statement.target.push_back(std::move(target));
      statement.value.push_back(parseExpression());
      endStatement("the assignment");
      return statement;
    }
    // Only a plain name can be called. For `a.b(...)` readReference has already refused the call.
    if (target.kind == ExpressionKind::name && isSymbol("(")) {
      statement.kind = StatementKind::blockCall;
      statement.target.push_back(std::move(target));
      statement.arguments = parseArguments(0);
      endStatement("the call");
      return statement;
    }
    // A slip common in writers used to other languages, given a message of its own.
    if (isSymbol("=")) {
      fail(peek().place, "expected ':=' in an assignment, not '='");
    }
    fail(peek().place, "expected ':=' or a call after '" + name.text + "', not " + shown(peek()));
  }

  Statement parseIf(int depth) {
    const Token& begin = next();
    Statement statement;
    statement.kind = StatementKind::ifStatement;
    statement.place = begin.place;
    // IF and every ELSIF become one branch each, in source order, with a condition and a body. The
    // ELSE is kept apart because it has no condition.
    Branch branch;
    branch.place = begin.place;
    headerThen("THEN", " after IF's condition",
               [&] { branch.condition.push_back(parseExpression()); });
    branch.body = parseStatements(depth + 1);
    statement.branches.push_back(std::move(branch));
    while (isWord("ELSIF")) {
      Branch elsif;
      elsif.place = next().place;
      headerThen("THEN", " after ELSIF's condition",
                 [&] { elsif.condition.push_back(parseExpression()); });
      elsif.body = parseStatements(depth + 1);
      statement.branches.push_back(std::move(elsif));
    }
    parseElseAndEnd(statement, depth, "END_IF", "IF", begin);
    return statement;
  }

  // The ELSE of an IF or CASE, if there is one, and its end.
  void parseElseAndEnd(Statement& statement, int depth, std::string_view end, std::string_view what,
                       const Token& begin) {
    if (acceptWord("ELSE")) {
      // The flag tells an ELSE with no statements from no ELSE at all, as elseBody is empty in
      // both cases.
      statement.hasElse = true;
      statement.elseBody = parseStatements(depth + 1);
    }
    expectEnd(end, what, begin);
    endCompound();
  }

  Statement parseCase(int depth) {
    const Token& begin = next();
    Statement statement;
    statement.kind = StatementKind::caseStatement;
    statement.place = begin.place;
    headerThen("OF", " after CASE's selector",
               [&] { statement.value.push_back(parseExpression()); });
    while (atCaseLabel()) {
      CaseBranch branch;
      branch.place = peek().place;
      // A branch can have several labels: `1, 3..5:` gives one with low 1 and one with low 3, high
      // 5 and `range` set. Labels are read as full expressions; whether they are constants is not
      // checked here.
      for (;;) {
        CaseLabel label;
        label.place = peek().place;
        label.low.push_back(parseExpression());
        if (acceptSymbol("..")) {
          label.range = true;
          label.high.push_back(parseExpression());
        }
        branch.labels.push_back(std::move(label));
        if (!acceptSymbol(",")) {
          break;
        }
      }
      expectSymbol(":", " after the CASE labels");
      // `true` makes the body stop at the next label, which the outer loop then reads as a new
      // branch.
      branch.body = parseStatements(depth + 1, true);
      statement.cases.push_back(std::move(branch));
    }
    parseElseAndEnd(statement, depth, "END_CASE", "CASE", begin);
    return statement;
  }

  Statement parseFor(int depth) {
    const Token& begin = next();
    Statement statement;
    statement.kind = StatementKind::forLoop;
    statement.place = begin.place;
    // The parts are stored one by one as they are read, so after an error those behind it stay
    // empty while the body is still parsed.
    headerThen("DO", " after FOR's bound", [&] {
      const Token& counter = expectName("FOR's counter");
      Expression target;
      target.kind = ExpressionKind::name;
      target.place = counter.place;
      target.name = counter.text;
      statement.target.push_back(std::move(target));
      expectSymbol(":=", " after FOR's counter");
      statement.value.push_back(parseExpression());
      expectWord("TO", " after FOR's initial value");
      statement.to.push_back(parseExpression());
      // Without BY the list `by` stays empty, and the default step is left to whoever reads the
      // tree.
      if (acceptWord("BY")) {
        statement.by.push_back(parseExpression());
      }
    });
    statement.body = parseStatements(depth + 1);
    expectEnd("END_FOR", "FOR", begin);
    endCompound();
    return statement;
  }

  // The arguments of a call in parentheses: formal (`IN := x`, `Q => y`) or positional.
  std::vector<Argument> parseArguments(int depth) {
    expectSymbol("(", "");
    std::vector<Argument> arguments;
    if (acceptSymbol(")")) {
      return arguments;
    }
    for (;;) {
      Argument argument;
      argument.place = peek().place;
      // Looks two tokens ahead so that `NOT Q => x` is refused while `NOT q` remains an ordinary
      // positional argument.
      if (isWord("NOT") && peek(1).kind == TokenKind::word && isSymbol("=>", 2)) {
        notSupported(peek(), "a negated output (NOT Q => x) is");
      }
      if (peek().kind == TokenKind::word && (isSymbol(":=", 1) || isSymbol("=>", 1))) {
        // Two tokens are consumed in turn: the name first, then the symbol, which tells an output
        // (`=>`) from an input (`:=`). The two lines cannot change places.
        argument.formal = next().text;
        argument.output = next().text == "=>";
      }
      // The extra level counts the nesting of calls. It also keeps parseExpression from resetting
      // the operator count, so the operators in the arguments add to those of the expression
      // around them.
      argument.value.push_back(parseExpression(depth + 1));
      arguments.push_back(std::move(argument));
      if (acceptSymbol(")")) {
        return arguments;
      }
      expectSymbol(",", " or ')' between the arguments");
    }
  }

  // Expressions ------------------------------------------------------------------------------

  Expression parseExpression(int depth = 0) {
    checkDepth(depth, peek().place);
    // Only an outermost expression starts a new count; one in parentheses or in an argument goes
    // on with the count of the whole.
    if (depth == 0) {
      operators_ = 0;
    }
    return parseLevel(0, depth);
  }

  // Counts an operator of the expression being parsed: their number bounds the depth of its
  // tree (`a + a + ...` nests to the left), which every walk of the tree recurses through.
  void countOperator() {
    // Incremented before the comparison, so the 1000th operator passes and the next is refused.
    // Signs and NOT are not counted here, as checkDepth bounds them.
    if (++operators_ > mostOperators) {
      fail(peek().place,
           "the expression is too long: at most " + std::to_string(mostOperators) + " operators");
    }
  }

  // The binary operator of precedence `level` that the parser stands at, if any.
  [[nodiscard]] const BinaryOperatorWord* operatorAt(int level) const {
    for (const BinaryOperatorWord& entry : binaryOperators) {
      // A keyword operator is matched in any case through isWord, a symbol exactly as it stands.
      if (entry.level == level && (entry.word ? isWord(entry.text) : isSymbol(entry.text))) {
        return &entry;
      }
    }
    return nullptr;
  }

  // The operations of precedence `level` and above, from the left.
  Expression parseLevel(int level, int depth) {
    if (level == precedenceLevels) {
      return parseUnary(depth);
    }
    Expression left = parseLevel(level + 1, depth);
    while (const BinaryOperatorWord* found = operatorAt(level)) {
      countOperator();
      next();
      // Reading the right side at `level + 1` makes operators of equal rank group to the left: `a
      // - b - c` becomes (a - b) - c, since the second '-' is left to this loop.
      Expression right = parseLevel(level + 1, depth);
      Expression expression;
      expression.kind = ExpressionKind::binary;
      // Has to be read before `left` is moved into the operands.
      expression.place = left.place;  // where the expression begins
      expression.binary = found->binary;
      expression.operands.push_back(std::move(left));
      expression.operands.push_back(std::move(right));
      left = std::move(expression);
    }
    return left;
  }

  // An integer literal's value as an INT, `negative` when a '-' stands before it.
  Expression integerLiteral(const Token& token, bool negative, Place where) {
    // The sign is applied before the range check. The lexer delivers 32768 without complaint; with
    // a '-' it becomes -32768 and fits, and without one it is refused.
    const long long value = negative ? -token.value : token.value;
    if (value < -32768 || value > 32767) {
      fail(where, "'" + std::string(negative ? "-" : "") + token.text +
                      "' is out of INT's range -32768..32767");
    }
    Expression literal;
    literal.kind = ExpressionKind::literal;
    literal.place = where;
    literal.type = Type::intType;
    literal.value = static_cast<int>(value);
    return literal;
  }

  Expression parseUnary(int depth) {
    // Each sign, NOT and parenthesis recurses through here, so a long run of them ends in an error
    // and not in a stack overflow.
    checkDepth(depth, peek().place);
    if (isSymbol("-") || isSymbol("+")) {
      const Token& sign = next();
      // A sign directly before an untyped integer becomes part of the literal, which is the only
      // way to write -32768. A typed literal such as INT#5 is of another kind and gets a negate
      // operation around it.
      if (peek().kind == TokenKind::integer) {
        Expression literal = integerLiteral(next(), sign.text == "-", sign.place);
        // This path returns before the check at the end of the method, so `-2 ** 3` needs its own.
        checkPower();
        return literal;
      }
      Expression operand = parseUnary(depth + 1);
      // A '+' leaves no trace in the tree: the operand is returned as it is, with its own place.
      if (sign.text == "+") {
        return operand;
      }
      Expression expression;
      expression.kind = ExpressionKind::unary;
      expression.place = sign.place;
      expression.unary = UnaryOperator::negate;
      expression.operands.push_back(std::move(operand));
      return expression;
    }
    if (isWord("NOT")) {
      const Token& op = next();
      Expression expression;
      expression.kind = ExpressionKind::unary;
      expression.place = op.place;
      expression.unary = UnaryOperator::logicalNot;
      // Only a unary operand is read, so NOT binds tighter than any binary operator: `NOT a AND b`
      // is (NOT a) AND b.
      expression.operands.push_back(parseUnary(depth + 1));
      return expression;
    }
    Expression primary = parsePrimary(depth);
    checkPower();
    return primary;
  }

  void checkPower() {
    // '**' is in no row of binaryOperators. Without this check it would just end the expression,
    // and the message would complain of a missing ';' or ')'.
    if (isSymbol("**")) {
      notSupported(peek(), "the power operator ** is");
    }
  }

  Expression parsePrimary(int depth) {
    const Token& token = peek();
    Expression expression;
    expression.place = token.place;
    switch (token.kind) {
      case TokenKind::integer:
        next();
        return integerLiteral(token, false, token.place);
      case TokenKind::literal:
        next();
        expression.kind = ExpressionKind::literal;
        expression.type = token.type;
        expression.value = static_cast<int>(token.value);
        return expression;
      case TokenKind::location:
        notSupported(token, "a location in an expression is: declare a variable AT it, which is");
      case TokenKind::symbol:
        if (token.text == "(") {
          next();
          // Parentheses get no node of their own. The inner expression replaces the one prepared
          // above, so the place is that of its first token inside them.
          expression = parseExpression(depth + 1);
          expectSymbol(")", " to close the '(' of line " + std::to_string(token.place.line) +
                                " column " + std::to_string(token.place.column));
          return expression;
        }
        break;
      case TokenKind::word:
        // TRUE and FALSE are in the keyword table too, but the lexer delivers them as literals, so
        // they are handled by the case above.
        if (isKeyword(token.upper)) {
          if (token.upper == "THIS" || token.upper == "SUPER") {
            notSupported(token, "methods are");
          }
          break;
        }
        return parseNameExpression(depth);
      case TokenKind::end:
      // An invalid token also ends in the fail below, which stays silent for it because the parser
      // has not moved.
      case TokenKind::invalid:
        break;
    }
    fail(token.place, "expected an expression, not " + shown(token));
  }

  Expression parseNameExpression(int depth) {
    const Token& name = next();
    Expression expression;
    expression.place = name.place;
    expression.name = name.text;
    // A '(' right after the name makes it a call. Its result is returned at once, so `f(x).y` does
    // not become a member access.
    if (isSymbol("(")) {
      expression.kind = ExpressionKind::call;
      expression.arguments = parseArguments(depth);
      return expression;
    }
    readReference(name, expression);
    return expression;
  }

  // What follows the name of a variable that `reference` refers to, just read: `.member` for an
  // instance's input or output (reference becomes a member), else nothing (a name).
  void readReference(const Token& name, Expression& reference) {
    // Refused here, for targets and for values alike, since both go through this method.
    if (isSymbol("[")) {
      notSupported(peek(), "arrays are");
    }
    if (isSymbol("^")) {
      notSupported(peek(), "pointers are");
    }
    reference.kind = ExpressionKind::name;
    if (acceptSymbol(".")) {
      // `x.3` would name a bit of x. Caught before expectName, which would only say that a name is
      // missing.
      if (peek().kind == TokenKind::integer) {
        notSupported(peek(), "access to a bit of a variable is");
      }
      const Token& member = expectName("an input or output");
      if (isSymbol("(")) {
        notSupported(name, "methods are");
      }
      if (isSymbol(".")) {
        notSupported(peek(), "a member of a member is");
      }
      // Set only after all refusals, so a reference becomes a member solely when exactly one
      // `.name` follows.
      reference.kind = ExpressionKind::member;
      reference.member = member.text;
    }
  }

  std::vector<Token> tokens_;
  // The index of the current token. Only next() changes it, by one and never past the end token.
  std::size_t at_ = 0;
  const ParseOptions& options_;
  std::vector<Diagnostic>& diagnostics_;
  // Includes errorsBefore and the lexer's errors, so it can exceed the number of errors this
  // parser has added.
  int errors_ = 0;
  int statementDepth_ = 0;  // of the statement being parsed
  int operators_ = 0;       // in the expression being parsed
};

}  // namespace

// Expects the upper-case form; `if` in lower case would not be found.
bool isKeyword(std::string_view upper) { return among(keywords, upper); }

bool parseSource(std::string_view source, const ParseOptions& options, CompilationUnit& tree,
                 std::vector<Diagnostic>& diagnostics) {
  // A list of its own, so that the sorting and trimming below touch this source's findings and
  // leave alone what the caller has collected before.
  std::vector<Diagnostic> found;
  std::vector<Token> tokens = tokenize(source, found);
  Parser parser(std::move(tokens), options, found);
  const bool finished = parser.parseFile(tree);
  // The lexer's and the parser's findings in the order of their places.
  std::stable_sort(found.begin(), found.end(), [](const Diagnostic& x, const Diagnostic& y) {
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  // Done after sorting, so the errors kept are the first in the source. With a limit of 3 and one
  // error before, two are kept; warnings do not count and all stay.
  if (!finished && options.maxErrors > 0) {
    // Keep no more errors than the limit: the lexer's may lie past where the parser stopped.
    int errors = options.errorsBefore;
    std::vector<Diagnostic> kept;
    for (Diagnostic& diagnostic : found) {
      if (diagnostic.severity == Severity::error) {
        if (errors >= options.maxErrors) {
          continue;
        }
        ++errors;
      }
      kept.push_back(std::move(diagnostic));
    }
    found = std::move(kept);
  }
  // Appended even when the limit was reached, so the caller gets the findings along with the
  // result false.
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
  return finished;
}

std::optional<Expression> parseExpressionText(std::string_view text,
                                              std::vector<Diagnostic>& diagnostics) {
  std::vector<Token> tokens = tokenize(text, diagnostics);
  // A named variable and not a temporary, because the parser keeps a reference to it for as long
  // as it runs.
  const ParseOptions options;
  Parser parser(std::move(tokens), options, diagnostics);
  return parser.parseOneExpression();
}

}  // namespace zq::st
