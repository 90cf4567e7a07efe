#include "structured_text_compiler/listing.h"

#include <cstddef>

#include "diagnostics/diagnostics.h"
#include "image/listing.h"
#include "notation/source_listing.h"

namespace zq::stc {

namespace {

// The entry that a line of the source listing begins: "NNN: ..." or its label "entry_NNN:"; -1
// for any other line.
int entryOfLine(std::string_view line) {
  constexpr std::string_view label = "entry_";
  if (line.starts_with(label)) {
    line.remove_prefix(label.size());
  }
  if (line.size() < 4 || line[3] != ':') {
    return -1;
  }
  int entry = 0;
  for (const char c : line.substr(0, 3)) {
    const bool decimal = c >= '0' && c <= '9';
    const bool hexadecimal = c >= 'a' && c <= 'f';
    if (!decimal && !hexadecimal) {
      return -1;
    }
    entry = entry * 16 + (decimal ? c - '0' : c - 'a' + 10);
  }
  return entry;
}

// A line of a source as a comment shows it: a character that a terminal would act on as '?'.
std::string shown(std::string_view line) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string compiledListing(const Program& program, const Layout& layout,
                            const std::vector<std::string_view>& sources,
                            const std::vector<std::string>& sourceNames) {
  std::vector<SourceLines> lines;
  lines.reserve(sources.size());
  for (const std::string_view source : sources) {
    lines.emplace_back(source);
  }
  // The comment lines before each entry, the same line of a source once.
  const auto comments = [&](std::size_t entry) {
    std::string text;
    if (entry >= layout.marksBefore.size()) {
      return text;
    }
    const SourceMark* last = nullptr;
    for (const SourceMark& mark : layout.marksBefore[entry]) {
      if (last != nullptr && last->source == mark.source && last->line == mark.line &&
          last->note == mark.note) {
        continue;
      }
      last = &mark;
      if (mark.source < 0 || static_cast<std::size_t>(mark.source) >= lines.size()) {
        text += "# " + mark.note + "\n";
        continue;
      }
      const std::size_t source = static_cast<std::size_t>(mark.source);
      text += "# " + sourceNames[source] + ":" + std::to_string(mark.line) +
              (mark.note.empty() ? "" : " (" + mark.note + ")") + ": " +
              shown(lines[source].line(mark.line)) + "\n";
    }
    return text;
  };
  const std::string source = programSource(program);
  std::string text = "# " + sourceNames.front() + " compiled by zqst\n";
  std::size_t entries = 0;  // the entries whose comments are written
  for (std::size_t at = 0; at < source.size();) {
    std::size_t end = source.find('\n', at);
    end = end == std::string::npos ? source.size() : end + 1;
    const std::string_view line(source.data() + at, end - at);
    const int entry = entryOfLine(line);
    if (entry >= 0) {
      for (; entries <= static_cast<std::size_t>(entry); ++entries) {
        text += comments(entries);
      }
    }
    text += line;
    at = end;
  }
  for (; entries <= layout.entries.size(); ++entries) {
    text += comments(entries);
  }
  return text;
}

}  // namespace zq::stc
