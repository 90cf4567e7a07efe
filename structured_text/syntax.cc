/*
 * Turns types and standard functions into the names that messages show, as views of string
 * literals, which stay valid for the whole run.
 */
#include "structured_text/syntax.h"

namespace zq::st {

std::string_view typeName(Type type) {
  switch (type) {
    case Type::boolType:
      return "BOOL";
    case Type::intType:
      return "INT";
    case Type::timeType:
      return "TIME";
    case Type::block:
      return "function block";
  }
  // Each enumerator returns above, so this serves a value outside them; without it the function
  // could run off its end, which is undefined.
  return "INT";
}

std::string_view builtinName(Builtin builtin) {
  switch (builtin) {
    case Builtin::none:
      return "";
    case Builtin::abs:
      return "ABS";
    case Builtin::min:
      return "MIN";
    case Builtin::max:
      return "MAX";
    case Builtin::limit:
      return "LIMIT";
    case Builtin::sel:
      return "SEL";
    case Builtin::mux:
      return "MUX";
    case Builtin::move:
      return "MOVE";
    case Builtin::boolToInt:
      return "BOOL_TO_INT";
    case Builtin::intToBool:
      return "INT_TO_BOOL";
    case Builtin::timeToInt:
      return "TIME_TO_INT";
    case Builtin::intToTime:
      return "INT_TO_TIME";
  }
  // Same answer as for Builtin::none.
  return "";
}

}  // namespace zq::st
