// The listing of a compiled program: its source in zqasm's notation (the names, the directives of
// the declarations, every entry), with the Structured Text line of each statement as a comment
// before the instructions that it became, so that zqasm assembles it into the same program file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "structured_text_compiler/code.h"

namespace zq::stc {

// The listing of `program`, laid out as `layout`, compiled from the file `fileName`. `sources`
// are the texts that the marks refer to by number (SourceMark::source), `sourceNames` their
// names as the comments give them.
std::string compiledListing(const Program& program, const Layout& layout,
                            const std::vector<std::string_view>& sources,
                            const std::vector<std::string>& sourceNames);

}  // namespace zq::stc
