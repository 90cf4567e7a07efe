#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <string>

namespace zq {

namespace {

// Bytes of a line that the text form shows; the rest is cut with "...".
constexpr std::size_t shownLineLength = 160;

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00" + hexByte(byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string hexByte(unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 15]};
}

SourceLines::SourceLines(std::string_view bytes) : bytes_(bytes) {
  const std::string_view all = bytes_;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines_.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
}

std::string_view SourceLines::line(int number) const {
  if (number < 1 || number > count()) {
    return {};
  }
  return lines_[static_cast<std::size_t>(number - 1)];
}

std::string joinAlternatives(const std::vector<std::string>& alternatives) {
  std::string text;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) {
      text += i + 1 == alternatives.size() ? " or " : ", ";
    }
    text += alternatives[i];
  }
  return text;
}

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    case Severity::note:
      return "note";
  }
  return "error";
}

void writeDiagnostic(Sink& out, DiagnosticFormat format, std::string_view file,
                     const SourceLines& source, const Diagnostic& diagnostic) {
  std::string text;
  if (format == DiagnosticFormat::json) {
    text = "{\"file\":";
    appendJsonString(text, file);
    text += ",\"line\":" + std::to_string(diagnostic.line);
    text += ",\"column\":" + std::to_string(diagnostic.column);
    text += ",\"severity\":\"";
    text += severityName(diagnostic.severity);
    text += "\",\"text\":";
    appendJsonString(text, diagnostic.text);
    text += "}\n";
  } else if (diagnostic.line == 0) {
    text = std::string(file) + ": " + severityName(diagnostic.severity) + ": " + diagnostic.text +
           "\n";
  } else {
    text = std::string(file) + ":" + std::to_string(diagnostic.line) + ":" +
           std::to_string(diagnostic.column) + ": " + severityName(diagnostic.severity) + ": " +
           diagnostic.text + "\n";
    const std::string_view line = source.line(diagnostic.line);
    std::string shown(line.substr(0, shownLineLength));
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        c = c == '\t' ? ' ' : '?';
      }
    }
    if (line.size() > shownLineLength) {
      shown += "...";
    }
    const std::string number = std::to_string(diagnostic.line);
    const std::string gutter(std::max<std::size_t>(number.size(), 4) + 1, ' ');
    text += gutter.substr(number.size()) + number + " | " + shown + "\n";
    const auto caretAt = static_cast<std::size_t>(
        std::clamp(diagnostic.column - 1, 0, static_cast<int>(shownLineLength)));
    text += gutter + " | " + std::string(caretAt, ' ') + "^\n";
  }
  out.write(text);
}

}  // namespace zq
