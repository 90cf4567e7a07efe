#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <string>

namespace zq {

namespace {

// The length of the valid UTF-8 sequence of more than one byte that begins `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const auto continues = [&byte](std::size_t i, unsigned low = 0x80, unsigned high = 0xbf) {
    return byte(i) >= low && byte(i) <= high;
  };
  const unsigned first = byte(0);
  if (first >= 0xc2 && first <= 0xdf) {
    return continues(1) ? 2 : 0;
  }
  if (first >= 0xe0 && first <= 0xef) {
    // No overlong form (E0 80..9F) and no surrogate (ED A0..BF).
    const unsigned low = first == 0xe0 ? 0xa0 : 0x80;
    const unsigned high = first == 0xed ? 0x9f : 0xbf;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (first >= 0xf0 && first <= 0xf4) {
    // No overlong form (F0 80..8F) and nothing past U+10FFFF (F4 90..BF).
    const unsigned low = first == 0xf0 ? 0x90 : 0x80;
    const unsigned high = first == 0xf4 ? 0x8f : 0xbf;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// Whether the character of `length` bytes at the start of `text` is one that a terminal acts
// on instead of showing it: a C1 control (U+0080 to U+009F: U+009B begins a command, as ESC [
// does) or a control of the direction of text (U+202A to U+202E, U+2066 to U+2069), which would
// show the line in another order than the one it is read in.
bool isHiddenControl(std::string_view text, std::size_t length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (length == 2) {
    return byte(0) == 0xc2 && byte(1) < 0xa0;
  }
  return length == 3 && byte(0) == 0xe2 &&
         ((byte(1) == 0x80 && byte(2) >= 0xaa && byte(2) <= 0xae) ||
          (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9));
}

// A line of a file as a diagnostic shows it on a terminal: a tab as a blank, and a control
// character, a byte that is no part of a whole UTF-8 character and a character that a terminal
// would act on as '?', so that no file can send the terminal a command.
std::string shownLine(std::string_view line) {
  std::string shown;
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      shown += byte == '\t' ? ' ' : byte < 0x20 || byte == 0x7f ? '?' : line[i];
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(line.substr(i));
    if (length == 0 || isHiddenControl(line.substr(i), length)) {
      shown += '?';
      i += std::max<std::size_t>(length, 1);
    } else {
      shown += line.substr(i, length);
      i += length;
    }
  }
  return shown;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      } else {
        out += text.substr(i, length);
        i += length - 1;
      }
    } else if (c == '"' || c == '\\') {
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
  const auto feeds = static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), '\n'));
  starts_.reserve(feeds + 1);
  for (std::size_t start = 0; start < bytes_.size();) {
    starts_.push_back(start);
    const std::size_t end = bytes_.find('\n', start);
    start = end == std::string::npos ? bytes_.size() : end + 1;
  }
}

std::string_view SourceLines::line(int number) const {
  if (number < 1 || number > count()) {
    return {};
  }
  const auto index = static_cast<std::size_t>(number - 1);
  const std::size_t start = starts_[index];
  const std::size_t next = index + 1 < starts_.size() ? starts_[index + 1] : bytes_.size();
  std::string_view line = std::string_view(bytes_).substr(start, next - start);
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
  }
  return line;
}

std::string stoppingText(int maxErrors) {
  return "stopping after " + std::to_string(maxErrors) + (maxErrors == 1 ? " error" : " errors") +
         " (--max-errors): the rest is not checked";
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

std::string diagnosticText(DiagnosticFormat format, std::string_view file, std::string_view line,
                           const Diagnostic& diagnostic) {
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
    // A long line is cut before the character that its 160th byte is part of.
    std::size_t cut = std::min(line.size(), shownLineLength);
    while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
      --cut;
    }
    std::string shown = shownLine(line.substr(0, cut));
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
  return text;
}

void writeDiagnostic(Sink& out, DiagnosticFormat format, std::string_view file,
                     const SourceLines& source, const Diagnostic& diagnostic) {
  out.write(diagnosticText(format, file, source.line(diagnostic.line), diagnostic));
}

}  // namespace zq
