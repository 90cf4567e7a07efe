/*
 * Answers the page's HTTP requests: its embedded assets, the run's state as JSON and as
 * server-sent events, the program's listing, and the writes. Reads work on a copy taken from the
 * board, so the controller is held up only while it is copied. Writes pass the token check and the
 * decoding of their name, then wait at the desk for the controller's answer, whose status and body
 * go back unchanged. tick() sends an event only when the cycle or the running flag differs from
 * what event() sent last.
 */
#include "tools/zqserve/web_service.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "notation/source_listing.h"
#include "tools/zqserve/forces.h"
#include "web_page.h"

namespace zq {

namespace {

web::Response json(int status, std::string body) {
  return {status, "application/json", std::move(body), {}};
}

web::Response refusal(int status, const std::string& reason) {
  return json(status, "{\"error\": " + jsonString(reason) + "}\n");
}

// The memory's values as a JSON array.
template <typename Cells>
std::string values(const Cells& cells) {
  std::string out = "[";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    out += std::to_string(static_cast<int>(cells[i]));
  }
  return out + "]";
}

// The statistics file's object without its line feed.
std::string statisticsObject(const RunStatistics& totals, const RunStatistics& window) {
  // The object is put inside a larger one that event() sends as a single data line, where a line
  // feed in the middle would cut the JSON in two.
  std::string text = statisticsJson(totals, window);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

constexpr const char* writeMethods = "PUT, DELETE";

}  // namespace

// Returns "" and sets `token`, or returns the line that says what is wrong and leaves `token` as
// it was.
std::string readToken(const std::string& path, std::string& token) {
  std::string found = path;
  std::error_code error;
  // A credential that the service manager passes wins over a file of that name in the working
  // folder. Its folder is the service's alone, whatever the bits of its files say (an access
  // list there shows as bits of the group), so they are not checked.
  [[maybe_unused]] bool credential = false;  // read on POSIX alone
  // Only a relative path is looked up in the credentials folder; an absolute one names its file
  // outright. When the folder holds no such file, the path is used as given, and its permissions
  // are then checked.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
      credentials != nullptr && *credentials != '\0' && std::filesystem::path(path).is_relative()) {
    const std::filesystem::path passed = std::filesystem::path(credentials) / path;
    if (std::filesystem::exists(passed, error)) {
      found = passed.string();
      credential = true;
    }
  }
  std::ifstream file(found, std::ios::binary);
  if (!file) {
    return "zqserve: --http-token: couldn't read '" + found + "'\n";
  }
#ifndef _WIN32
  const std::filesystem::perms permissions = std::filesystem::status(found, error).permissions();
  using std::filesystem::perms;
  // Any bit of the group or of others is enough to refuse: 0640 fails, 0600 passes.
  if (!credential && !error &&
      (permissions & (perms::group_all | perms::others_all)) != perms::none) {
    return "zqserve: --http-token: '" + found +
           "' may be read by others than its owner; chmod 600 it\n";
  }
#endif
  std::ostringstream text;
  text << file.rdbuf();
  std::string read = text.str();
  // Editors and echo end a file with a line feed, which is not part of the token. Only the end is
  // trimmed, so a space or a line break at the start or in the middle is still there for the check
  // below to refuse.
  while (!read.empty() && (read.back() == '\n' || read.back() == '\r' || read.back() == ' ' ||
                           read.back() == '\t')) {
    read.pop_back();
  }
  if (read.size() < shortestToken || read.find_first_of(" \t\r\n") != std::string::npos) {
    return "zqserve: --http-token: the token of '" + found + "' needs at least " +
           std::to_string(shortestToken) + " characters on one line, without spaces\n";
  }
  token = std::move(read);
  return "";
}

// The header must be exactly "Bearer ", in this case and with one space, and then the token. An
// empty token matches nothing.
bool tokenMatches(const std::string& authorization, const std::string& token) {
  const std::string prefix = "Bearer ";
  if (token.empty() || authorization.size() != prefix.size() + token.size()) {
    return false;
  }
  // The differences of all bytes are gathered before the result is looked at, so the time taken
  // does not tell how many leading characters were right. Leaving the loop at the first difference
  // would give that away.
  unsigned difference = 0;
  for (std::size_t i = 0; i < authorization.size(); ++i) {
    const char expected = i < prefix.size() ? prefix[i] : token[i - prefix.size()];
    difference |=
        static_cast<unsigned char>(authorization[i]) ^ static_cast<unsigned char>(expected);
  }
  return difference == 0;
}

// Decodes %XX alone: "a%41" gives "aA", and a plus sign stays a plus sign. The result may hold any
// byte, control characters included, so it has to go through jsonString() before it is put in
// JSON.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "%4", i + 2 is 2, which is the size, so it is refused.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const std::string_view digits = text.substr(i + 1, 2);
    unsigned byte = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), byte, 16);
    // from_chars() stops at the first character that is no hex digit, so "%4G" parses as 4 with
    // `stop` one short of the end; comparing `stop` refuses it.
    if (error != std::errc() || stop != digits.data() + digits.size() ||
        !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
      return std::nullopt;
    }
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// Without `ranges` the object has no "ranges" field. The text ends with its only line feed, since
// jsonString() escapes those within names and messages; event() relies on this.
std::string stateJson(const Published& state, const CellRanges* ranges) {
  std::string out = "{\"program\": " + jsonString(state.programPath);
  out += ", \"running\": " + std::string(state.running ? "true" : "false");
  out += ", \"cycle\": " + std::to_string(state.cycle);
  out += ", \"change\": ";
  if (state.change) {
    out += "{\"kind\": " + jsonString(state.change->kind) +
           ", \"cycle\": " + std::to_string(state.change->cycle) +
           ", \"message\": " + jsonString(state.change->message) + "}";
  } else {
    out += "null";
  }
  out += ", \"statistics\": " + statisticsObject(state.statistics, state.window);
  out += ", \"forces\": [";
  if (state.forces) {
    bool first = true;
    for (const Force& force : *state.forces) {
      out += std::string(first ? "" : ", ") + "{\"cell\": " + jsonString(cellText(force.address)) +
             ", \"name\": " + jsonString(force.name) +
             ", \"value\": " + std::to_string(force.value) + "}";
      first = false;
    }
  }
  out += "], \"names\": [";
  if (state.program) {
    bool first = true;
    const auto name = [&out, &first](const std::string& text, Memory memory, int cell) {
      out += std::string(first ? "" : ", ") + "{\"name\": " + jsonString(text) +
             ", \"cell\": " + jsonString(cellText({memory, cell})) + "}";
      first = false;
    };
    for (const CellName& cellName : state.program->names) {
      name(cellName.name, cellName.memory, cellName.cell);
    }
    // These two cells are not in the program's list of names, so they are added here; a negative
    // address leaves them out.
    if (state.program->addressOfA >= 0) {
      name("a", Memory::int16s, state.program->addressOfA);
    }
    if (state.program->addressOfXosc >= 0) {
      name("Xosc", Memory::bits, state.program->addressOfXosc);
    }
  }
  out += "], \"bits\": " + values(state.memories.bits);
  out += ", \"int16s\": " + values(state.memories.int16s);
  if (ranges != nullptr) {
    out += ", \"ranges\": {";
    bool first = true;
    const auto range = [&out, &first](Memory memory, std::size_t cell, int least, int greatest) {
      out += std::string(first ? "" : ", ") +
             jsonString(cellText({memory, static_cast<int>(cell)})) + ": [" +
             std::to_string(least) + ", " + std::to_string(greatest) + "]";
      first = false;
    };
    // Only cells that changed since the last look are listed. A bit that went 0, 1, 0 shows as 0
    // in "bits" but as [0, 1] here; a cell that is missing kept its value throughout.
    for (std::size_t i = 0; i < state.memories.bits.size(); ++i) {
      if (ranges->least.bits[i] != ranges->greatest.bits[i]) {
        range(Memory::bits, i, ranges->least.bits[i], ranges->greatest.bits[i]);
      }
    }
    for (std::size_t i = 0; i < state.memories.int16s.size(); ++i) {
      if (ranges->least.int16s[i] != ranges->greatest.int16s[i]) {
        range(Memory::int16s, i, ranges->least.int16s[i], ranges->greatest.int16s[i]);
      }
    }
    out += "}";
  }
  return out + "}\n";
}

// The callbacks hold `this`, so the service must stay where it was built for as long as the server
// may call them. Without an endpoint the server is given the loopback address and port 0.
WebService::WebService(const WebSettings& settings, std::string token, Report report)
    : token_(std::move(token)),
      report_(std::move(report)),
      server_(web::ServerOptions{
          settings.endpoint ? settings.endpoint->host : "127.0.0.1",
          settings.endpoint ? settings.endpoint->port : 0,
          settings.maxClients,
          8192,
          4096,
          std::chrono::milliseconds(5000),
          std::size_t{256} << 10U,
          "/api/events",
          std::chrono::milliseconds(50),
          [this](const web::Request& request) { return handle(request); },
          [this] { return event(); },
          [this] { return tick(); },
          report_,
      }) {}

bool WebService::listen(std::string& message) {
  if (!server_.listen(message)) {
    message = "zqserve: http: " + message + "\n";
    return false;
  }
  return true;
}

// The desk closes first, so a request waiting in ask() gets its 503 at once instead of after
// writeTimeout. The board is marked next, which lets a later tick() see that the run has ended.
void WebService::stop() {
  desk_.close();
  board_.stopped();
  server_.stop();
}

// Each call starts the ranges afresh, and notes the cycle and the flag that tick() compares with.
std::string WebService::event() {
  CellRanges ranges;
  const Published state = board_.takeRanges(ranges);
  lastCycle_ = state.cycle;
  lastRunning_ = state.running;
  std::string data = stateJson(state, &ranges);
  // The object's own line feed goes, because the blank line that ends an event is added below.
  data.pop_back();
  return "event: state\ndata: " + data + "\n\n";
}

std::optional<std::string> WebService::tick() {
  const Published state = board_.latest();
  // The flag is compared too, since stopped() changes it without a new cycle. If a newer state is
  // published before event() takes its copy, that one is sent and noted, so it is not sent twice.
  if (state.cycle == lastCycle_ && state.running == lastRunning_) {
    return std::nullopt;
  }
  return event();
}

// Says whether to log this try. A try that is not logged leaves the time alone, so a client that
// keeps trying is still logged: of tries at 0, 30 and 61 seconds, the first and the third are.
bool WebService::logWrongToken(const std::string& client) {
  const auto now = std::chrono::steady_clock::now();
  // Bounded: a flood from many addresses forgets the oldest times.
  if (wrongTokens_.size() > 1024) {
    wrongTokens_.clear();
  }
  const auto found = wrongTokens_.find(client);
  if (found != wrongTokens_.end() && now - found->second < std::chrono::minutes(1)) {
    return false;
  }
  wrongTokens_[client] = now;
  return true;
}

// `what` comes still percent-encoded from the path. The checks run from 403 to 401 to 400, so a
// client without the token learns nothing about its name, and nothing reaches the desk before all
// have passed. The calling thread then waits for up to writeTimeout.
web::Response WebService::write(const web::Request& request, WriteRequest::Kind kind,
                                const std::string& what) {
  if (token_.empty()) {
    return refusal(403, "the page is read-only: zqserve takes writes with --http-token");
  }
  if (!tokenMatches(request.authorization, token_)) {
    if (logWrongToken(request.client)) {
      report_("zqserve: http: a write from " + request.client +
              " without the right token (401; said once a minute)\n");
    }
    // HTTP requires a 401 to name the scheme it expects in WWW-Authenticate.
    web::Response response = refusal(401, "a write needs the header Authorization: Bearer TOKEN");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }
  const std::optional<std::string> decoded = percentDecoded(what);
  if (!decoded) {
    return refusal(400, "a malformed %-escape in '" + what + "'");
  }
  const WriteAnswer answer =
      desk_.ask(WriteRequest{kind, *decoded, request.body, request.client}, writeTimeout);
  return json(answer.status, answer.json);
}

web::Response WebService::handle(const web::Request& request) {
  // The query is dropped; without one, find() gives npos and the whole target is kept. The path is
  // matched undecoded, so an escaped slash in a name cannot change the route: "/api/forces/a%2Fb"
  // is the name "a/b".
  std::string path = request.target.substr(0, request.target.find('?'));
  const bool get = request.method == "GET";
  // A 405 has to list the methods that the path does take, in Allow.
  const auto only = [&request](const char* allowed) {
    web::Response response = refusal(405, request.method + " is not served here");
    response.headers.emplace_back("Allow", allowed);
    return response;
  };
  struct Asset {
    const char* path;
    const char* type;
    const char* text;
  };
  static constexpr Asset assets[] = {
      {"/", "text/html; charset=utf-8", embedded::pageHtml},
      {"/page.js", "text/javascript; charset=utf-8", embedded::pageJs},
      {"/page.css", "text/css; charset=utf-8", embedded::pageCss},
      {"/chart.js", "text/javascript; charset=utf-8", embedded::chartJs},
      {"/chart.js.LICENSE", "text/plain; charset=utf-8", embedded::chartLicence},
  };
  for (const Asset& asset : assets) {
    if (path == asset.path) {
      if (!get) {
        return only("GET");
      }
      return {200, asset.type, asset.text, {}};
    }
  }
  if (path == "/api/state") {
    // latest() and not takeRanges(), so that reading the state here does not use up the ranges the
    // next event is to show.
    return get ? json(200, stateJson(board_.latest())) : only("GET");
  }
  if (path == "/api/listing") {
    if (!get) {
      return only("GET");
    }
    // The copy shares ownership of the program, so an online change cannot free it while its
    // listing is made.
    const Published state = board_.latest();
    return {
        200, "text/plain; charset=utf-8", state.program ? programSource(*state.program) : "", {}};
  }
  if (path == "/api/stats/reset") {
    return request.method == "POST" ? write(request, WriteRequest::Kind::resetStatistics, "")
                                    : only("POST");
  }
  if (path == "/api/forces") {
    return request.method == "DELETE" ? write(request, WriteRequest::Kind::liftAll, "")
                                      : only("DELETE");
  }
  const std::string forces = "/api/forces/";
  const std::string values = "/api/values/";
  // A name is required: "/api/forces/" with nothing after it falls through to the 404, and only
  // the path without the slash lifts all forces.
  if (path.starts_with(forces) && path.size() > forces.size()) {
    const std::string what = path.substr(forces.size());
    if (request.method == "PUT") {
      return write(request, WriteRequest::Kind::force, what);
    }
    if (request.method == "DELETE") {
      return write(request, WriteRequest::Kind::lift, what);
    }
    return only(writeMethods);
  }
  if (path.starts_with(values) && path.size() > values.size()) {
    return request.method == "PUT"
               ? write(request, WriteRequest::Kind::set, path.substr(values.size()))
               : only("PUT");
  }
  return refusal(404, "nothing is served at " + path);
}

}  // namespace zq
