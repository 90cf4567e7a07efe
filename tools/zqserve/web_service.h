// zqserve's web page and its API (--http): the state that the controller publishes after each
// pass as JSON and as server-sent events, the page that shows it, and the writes (forces, lifts,
// values set once) that a token allows, handed to the controller. It runs on the web server's
// thread and never holds the scan.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "modbus/server.h"
#include "tools/zqserve/web_link.h"
#include "web/server.h"

namespace zq {

// The most connections that --http-max-clients allows, and its default.
constexpr int maxWebClients = 64;
constexpr int defaultWebClients = 16;
// The fewest characters of a token.
constexpr std::size_t shortestToken = 16;
// How long a write waits for the controller to answer it.
constexpr std::chrono::milliseconds writeTimeout{2000};

// What the command line says of the page.
struct WebSettings {
  std::optional<modbus::Endpoint> endpoint;  // --http [HOST:]PORT
  std::string tokenPath;                     // --http-token FILE, or ""
  int maxClients = defaultWebClients;        // --http-max-clients
};

// Reads the token of `path` into `token` (its last line feed and spaces dropped); a relative
// path is looked for in $CREDENTIALS_DIRECTORY first, where the service manager passes its
// credentials. Returns "" or the line that says why it cannot be used (with its line feed):
// unreadable, shorter than shortestToken, or (on Linux, but for a credential) readable by others
// than its owner.
std::string readToken(const std::string& path, std::string& token);

// Whether `authorization` is "Bearer TOKEN" with `token`, compared in a time that does not
// depend on where they differ.
bool tokenMatches(const std::string& authorization, const std::string& token);

// The state as /api/state answers it: the program, whether it runs, its last change, the
// statistics, the forces, the names, and both memories; with `ranges` (an event), "ranges" too:
// for each cell whose values since the last event were not all its present one, [least, greatest].
std::string stateJson(const Published& state, const CellRanges* ranges = nullptr);

// Decodes the %XX of a path's part; std::nullopt for a malformed one.
std::optional<std::string> percentDecoded(std::string_view text);

// The page and the API over a web::Server.
class WebService {
 public:
  using Report = web::Report;
  // `token` empty: the page is read-only and every write is 403.
  WebService(const WebSettings& settings, std::string token, Report report);

  // Starts listening; false with the line to end with in `message` when it cannot.
  bool listen(std::string& message);
  [[nodiscard]] const std::string& address() const { return server_.address(); }

  StateBoard& board() { return board_; }
  WriteDesk& desk() { return desk_; }
  // The run has ended: writes are refused, the state says it no longer runs, the server stops.
  void stop();

  // One request's answer (the server's handler; public for the tests).
  web::Response handle(const web::Request& request);

 private:
  std::optional<std::string> tick();
  std::string event();
  web::Response write(const web::Request& request, WriteRequest::Kind kind,
                      const std::string& what);
  // Whether a wrong token from `client` is logged now: once a minute for each address.
  bool logWrongToken(const std::string& client);

  std::string token_;
  Report report_;
  StateBoard board_;
  WriteDesk desk_;
  long long lastCycle_ = -1;
  bool lastRunning_ = true;
  std::map<std::string, std::chrono::steady_clock::time_point> wrongTokens_;
  web::Server server_;  // last: its thread uses the above
};

}  // namespace zq
