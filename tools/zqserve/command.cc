#include "tools/zqserve/command.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "execution/driver.h"
#include "image/loader.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tools/zqserve/modbus_service.h"
#include "tools/zqserve/notify.h"
#include "tools/zqserve/panels.h"
#include "tools/zqserve/reload.h"
#include "tools/zqserve/reports.h"
#include "tools/zqserve/retain.h"
#include "tools/zqserve/saver.h"
#include "tools/zqserve/serve.h"
#include "tools/zqserve/statistics.h"

namespace zq {

namespace {

// The real clock and wait, the process's signals and standard error; with --modbus, the clients
// served in the wait. The server waits for its sockets until just before the due time, then the
// system's timer ends the wait on time; without a client the wait is one blocking call.
class SystemSurroundings final : public Surroundings {
 public:
  Clock::time_point now() override { return Clock::now(); }
  void waitUntil(Clock::time_point due, BetweenCycles& between) override {
    if (modbus) {
      modbus->serveUntil(due, between);
    }
    platform::sleepUntilTime(due);
  }
  platform::Requests takeRequests() override { return platform::takeRequests(); }
  // Queued for the thread of the reports: standard error may block, the scan never waits for it.
  void report(const std::string& line) override { reports.post(line); }
  // The file handed to the thread of the statistics.
  void reportStatistics(const RunStatistics& totals, const RunStatistics& window,
                        const std::string& /*path*/) override {
    report(summaryLine(totals));
    if (statisticsWriter) {
      statisticsWriter->post(statisticsJson(totals, window));
    }
  }
  long long reportsDropped() override { return reports.dropped(); }
  // Without a manager, not even the clock is read.
  void tellService(ServiceState state) override {
    if (notifySocket.isOpen()) {
      notifier.tell(state, Clock::now());
    }
  }

  // The lines on standard error, and the sink of the Modbus server's reports into them. Each is
  // written whole and flushed at once (the C runtime of Windows buffers standard error when it
  // is no console), waiting where standard error is a pipe that another process made
  // non-blocking: there a plain write fails with EAGAIN and the line would be lost uncounted.
  ReportQueue reports{
      [](const std::string& line) { static_cast<void>(platform::writeWaiting(stderr, line)); }};
  ReportSink reportSink{reports};
  // With --stats, the writer of the statistics file.
  std::optional<StatisticsWriter> statisticsWriter;
  // With --modbus, the server of the waits.
  std::optional<ModbusService> modbus;
  // Under a service manager (systemd), the socket of its notifications and what is told on it.
  NotifySettings notifications =
      notifySettings(std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"),
                     std::getenv("WATCHDOG_PID"), platform::processId());
  platform::NotifySocket notifySocket{notifications.socket};
  ServiceNotifier notifier{
      notifications,
      [this](std::string_view message) { static_cast<void>(notifySocket.send(message)); },
      [] { return static_cast<unsigned long long>(platform::monotonicMicroseconds()); }};
};

// A value of --modbus: where to listen.
CommandLine::ValueReader endpoint(std::optional<modbus::Endpoint>& value) {
  return [&value](std::string_view text) -> std::string {
    value = modbus::parseEndpoint(text);
    return value ? "" : "[HOST:]PORT with a port from 0 to 65535";
  };
}

// The largest time that the test variables take: ten minutes.
constexpr int greatestTestMilliseconds = 600'000;

// Whether the names `a` and `b` stand for one file: two spellings of one path (`S`, `./S`), or two
// names of one file that exists (a link). "-" is standard input or output, never a file named so.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == standardInputName || b == standardInputName) {
    return a == b;
  }
  std::error_code error;
  const std::filesystem::path pathA = std::filesystem::absolute(a, error).lexically_normal();
  const std::filesystem::path pathB = std::filesystem::absolute(b, error).lexically_normal();
  return a == b || (!error && pathA == pathB) ||
         platform::fileStatus(a).sameFile(platform::fileStatus(b));
}

// A time of the network tests from the environment variable `name`, when it is set; otherwise
// `time` stays as it is. Returns the complaint for a value that is no time.
std::string testTime(const char* name, std::chrono::milliseconds& time) {
  const char* text = std::getenv(name);
  if (text == nullptr) {
    return "";
  }
  const std::string_view value(text);
  int milliseconds = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), milliseconds);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      milliseconds < 1 || milliseconds > greatestTestMilliseconds) {
    return std::string(name) + " takes a whole number of milliseconds from 1 to " +
           std::to_string(greatestTestMilliseconds) + ", not '" + std::string(value) + "'";
  }
  time = std::chrono::milliseconds(milliseconds);
  return "";
}

// With --modbus: listens, and says where; false once the line that says why it cannot is shown.
bool startModbus(ModbusSettings settings, SystemSurroundings& surroundings) {
  settings.server.reports = &surroundings.reportSink;
  ModbusService& modbus = surroundings.modbus.emplace(settings);
  std::string message;
  if (!modbus.listen(*settings.endpoint, message)) {
    surroundings.report(message);
    return false;
  }
  surroundings.report("zqserve: modbus on " + modbus.address() + "\n");
  return true;
}

// With --http: reads the token, listens, and says where (and, off loopback, that the token
// travels in clear); false once the line that says why it cannot is shown.
bool startWeb(const WebSettings& settings, std::optional<WebService>& web,
              SystemSurroundings& surroundings) {
  std::string token;
  if (!settings.tokenPath.empty()) {
    if (const std::string refused = readToken(settings.tokenPath, token); !refused.empty()) {
      surroundings.report(refused);
      return false;
    }
  }
  web.emplace(settings, token,
              [&surroundings](const std::string& line) { surroundings.report(line); });
  std::string message;
  if (!web->listen(message)) {
    surroundings.report(message);
    return false;
  }
  surroundings.report("zqserve: http on " + web->address() + "\n");
  if (!web::isLoopback(settings.endpoint->host)) {
    surroundings.report("zqserve: http: " + web->address() +
                        " is open to the network, where the token and the values travel in "
                        "clear: put a TLS reverse proxy in front of it\n");
  }
  return true;
}

// With --stats: the thread that writes the file (started before --realtime, as the saver's, so that
// it keeps the normal scheduling class); "-" is a line on standard output each time.
void startStatistics(const std::string& path, SystemSurroundings& surroundings) {
  const bool onStandardOutput = path == standardOutputName;
  surroundings.statisticsWriter.emplace(
      [path, onStandardOutput](const std::string& text) {
        return onStandardOutput ? writeToStandardOutput(text) : writeWholeFile(path, text);
      },
      [path, onStandardOutput](const std::string& reason) {
        return onStandardOutput ? "zqserve: write error: " + reason + "\n"
                                : "zqserve: couldn't write '" + path + "': " + reason + "\n";
      },
      [&surroundings](const std::string& line) { surroundings.report(line); });
}

// A refusal's line (with its line feed) of what a retain file holds, with the one way on from it,
// which only the user may take: to give the file up.
std::string withColdAdvice(std::string line) {
  line.insert(line.size() - 1, "; --cold starts from cleared memories instead");
  return line;
}

// The line that says what --realtime got, when the system refused any of it; otherwise "".
std::string realtimeLine(const platform::RealtimeGrant& grant) {
  if (grant.scheduling.empty() && grant.memory.empty()) {
    return "";
  }
  return "zqserve: --realtime: " +
         (grant.scheduling.empty() ? "real-time scheduling"
                                   : "normal scheduling (" + grant.scheduling + ")") +
         ", " +
         (grant.memory.empty() ? "memory locked" : "memory not locked (" + grant.memory + ")") +
         "\n";
}

}  // namespace

std::optional<int> readServeCommandLine(int argc, char* argv[], ServeOptions& options) {
  CommandLine commandLine(
      "zqserve",
      "[--cycles N] [--retain FILE [--cold]] [--watch] [--accept-warnings] [--stats FILE.json]"
      " [--realtime]"
      " [--modbus [HOST:]PORT [--read-only] [--max-clients N]]"
      " [--http [HOST:]PORT [--http-token FILE] [--http-max-clients N]] [--writable LIST]"
      " FILE.int | --show FILE | --map FILE.int",
      "Runs FILE.int as a controller: a cycle every 10 ms, start to start, until Ctrl-C or\n"
      "SIGTERM; the memories kept in a retain file across restarts, the program replaced\n"
      "without a stop on SIGHUP or a change of the file, the timing of every cycle\n"
      "measured, the memories served to Modbus TCP clients between two cycles, and a\n"
      "web page that shows them live and, with a token, forces them.\n");
  int cycles = 0;
  commandLine.number("--cycles", "N",
                     "end after N cycles (1 to " + std::to_string(maxServeCycles) +
                         "); without it, run until stopped",
                     cycles, 1, maxServeCycles);
  commandLine.option("--retain", "FILE",
                     "restore both memories from FILE at the start, save them to it\n"
                     "about once a second and at the end",
                     CommandLine::fileName(options.retainPath));
  commandLine.flag("--cold", options.cold,
                   "start from cleared memories, whatever FILE of --retain holds");
  commandLine.flag("--watch", options.loop.watch,
                   "load FILE.int again when it changes (looked at once a second)");
  commandLine.flag("--accept-warnings", options.loop.acceptWarnings,
                   "let an online change take a program that the analysis warns\n"
                   "can hang (refused without it)");
  commandLine.option("--stats", "FILE.json",
                     "write the statistics of the timing to FILE.json (-: a line\non standard "
                     "output each time)",
                     CommandLine::fileName(options.loop.statisticsPath));
  commandLine.flag("--realtime", options.realtime,
                   "ask for a real-time scheduling class and locked memory");
  commandLine.option("--modbus", "[HOST:]PORT",
                     "serve Modbus TCP on PORT of HOST (127.0.0.1 when left out;\n"
                     "[::1]:PORT for IPv6; port 0: a free one)",
                     endpoint(options.modbus.endpoint));
  commandLine.flag("--read-only", options.modbus.readOnly,
                   "with --modbus: answer every write with exception 01");
  commandLine.number("--max-clients", "N",
                     "with --modbus: at most N connections at once (1 to " +
                         std::to_string(maxModbusClients) + "; default " +
                         std::to_string(modbus::defaultMaxClients) + ")",
                     options.modbus.server.maxClients, 1, maxModbusClients);
  commandLine.option("--http", "[HOST:]PORT",
                     "serve the web page and its API on PORT of HOST (127.0.0.1\n"
                     "when left out; [::1]:PORT for IPv6; port 0: a free one)",
                     endpoint(options.web.endpoint));
  commandLine.option("--http-token", "FILE",
                     "with --http: take forces and writes that carry the token\n"
                     "held in FILE (read-only without it)",
                     CommandLine::fileName(options.web.tokenPath));
  commandLine.number("--http-max-clients", "N",
                     "with --http: at most N connections at once (1 to " +
                         std::to_string(maxWebClients) + "; default " +
                         std::to_string(defaultWebClients) + ")",
                     options.web.maxClients, 1, maxWebClients);
  std::string writable;
  commandLine.option("--writable", "LIST",
                     "let Modbus clients and the page write only the names and cells\n"
                     "of LIST, comma-separated (lamp,int16s[020-02f],bits[040-04f]);\n"
                     "every other write is refused (exception 02, 403) and counted",
                     [&writable](std::string_view text) {
                       writable = text;
                       return std::string();
                     });
  commandLine.option("--map", "FILE.int",
                     "print the tag map of FILE.int (-: standard input) as CSV, each\n"
                     "named cell with its Modbus addresses and references, and exit",
                     CommandLine::fileName(options.mapPath));
  commandLine.option("--show", "FILE",
                     "print the program that saved the retain file FILE (-: standard\n"
                     "input) and its cells that are not zero, and exit",
                     CommandLine::fileName(options.showPath));
  std::vector<std::string> paths;
  commandLine.files(paths, 0, 1, "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return status;
  }
  options.loop.cycles = cycles;
  if (commandLine.given("--show")) {
    if (!paths.empty() || commandLine.givenCount() > 1) {
      return commandLine.complain("--show goes with no other option and no program file");
    }
    return std::nullopt;
  }
  if (commandLine.given("--map")) {
    if (!paths.empty() || commandLine.givenCount() > 1) {
      return commandLine.complain("--map goes with no other option and no program file");
    }
    return std::nullopt;
  }
  if (paths.empty()) {
    return commandLine.complain("no program file given");
  }
  // Standard input is read once, at the start: it can be neither looked at again nor replaced.
  if (options.loop.watch && paths[0] == standardInputName) {
    return commandLine.complain(
        "--watch needs a program file: standard input cannot be read again");
  }
  if (options.retainPath == standardInputName) {
    return commandLine.complain("--retain needs a file: standard input cannot be replaced");
  }
  if (commandLine.given("--cold") && !commandLine.given("--retain")) {
    return commandLine.complain("--cold needs --retain");
  }
  // The retain file and the statistics file are replaced while the program file is only read:
  // none of the three may be another, or a save would write over the program or the memories.
  const std::string& program = paths[0];
  for (const std::string* written : {&options.retainPath, &options.loop.statisticsPath}) {
    if (!written->empty() && *written != standardInputName && sameFile(*written, program)) {
      return commandLine.complain("'" + *written + "' is also an input");
    }
  }
  if (!options.retainPath.empty() && !options.loop.statisticsPath.empty() &&
      sameFile(options.retainPath, options.loop.statisticsPath)) {
    return commandLine.complain("--retain and --stats name the same file '" +
                                options.loop.statisticsPath + "'");
  }
  if (!commandLine.given("--modbus")) {
    for (const char* name : {"--read-only", "--max-clients"}) {
      if (commandLine.given(name)) {
        return commandLine.complain(std::string(name) + " needs --modbus");
      }
    }
  }
  if (commandLine.given("--writable")) {
    if (!commandLine.given("--modbus") && !commandLine.given("--http")) {
      return commandLine.complain("--writable needs --modbus or --http");
    }
    if (options.modbus.readOnly) {
      return commandLine.complain(
          "--read-only and --writable do not go together: --read-only writes nothing");
    }
    std::string complaint;
    options.loop.writable = parseWritable(writable, complaint);
    if (!options.loop.writable) {
      return commandLine.complain(complaint);
    }
  }
  if (!commandLine.given("--http")) {
    for (const char* name : {"--http-token", "--http-max-clients"}) {
      if (commandLine.given(name)) {
        return commandLine.complain(std::string(name) + " needs --http");
      }
    }
  }
  modbus::ServerOptions& server = options.modbus.server;
  for (const auto& [name, time] : {std::pair{"ZQSERVE_TEST_STALL_MS", &server.stallTimeout},
                                   std::pair{"ZQSERVE_TEST_IDLE_MS", &server.idleTimeout}}) {
    if (const std::string complaint = testTime(name, *time); !complaint.empty()) {
      return commandLine.complain(complaint);
    }
  }
  options.loop.programPath = paths[0];
  return std::nullopt;
}

int showTagMap(const std::string& path) {
  const ProgramRead read = readToolProgram(path);
  if (!read.program) {
    return endWithFailure(read.message);
  }
  if (const std::string failure = writeWholeOutput("zqserve", stdout, tagMap(*read.program));
      !failure.empty()) {
    return endWithFailure(failure);
  }
  return 0;
}

int showRetainFile(const std::string& path) {
  const RetainRead read = readRetainFile(path);
  if (!read.exists) {
    std::fprintf(stderr, "zqserve: couldn't read '%s': %s\n", path.c_str(),
                 platform::errnoReason(ENOENT).c_str());
    return -1;
  }
  if (!read.memories) {
    std::fputs(read.message.c_str(), stderr);
    return -1;
  }
  if (const std::string failure =
          writeWholeOutput("zqserve", stdout, showRetainContents(*read.contents));
      !failure.empty()) {
    return endWithFailure(failure);
  }
  return 0;
}

int runServe(const ServeOptions& options) {
  const ProgramRead read = readToolProgram(options.loop.programPath);
  if (!read.program) {
    return endWithFailure(read.message);
  }
  const std::optional<Program>& program = read.program;
  const std::string programShown = shownName(options.loop.programPath);
  const SavedProgram starting = savedProgram(programShown, *program);
  if (options.loop.writable) {
    std::string refusal;
    if (!resolveWritable(*options.loop.writable, *program, programShown, refusal)) {
      return endWithFailure("zqserve: " + refusal + "\n");
    }
  }
  SystemSurroundings surroundings;
  Memories memories;
  std::optional<RetainSnapshot> onDisk;
  RetainFile retainFile;
  std::optional<Saver> saver;
  std::string started = "cleared";
  if (!options.retainPath.empty()) {
    const RetainRead read = retainFile.open(options.retainPath, options.cold, starting);
    if (!read.message.empty()) {
      std::fputs((read.contentRefused ? withColdAdvice(read.message) : read.message).c_str(),
                 stderr);
      return -1;
    }
    if (!read.exists) {
      started = "cleared ('" + options.retainPath + "' made now)";
      onDisk = RetainSnapshot{memories, std::make_shared<const SavedProgram>(starting)};
    } else if (options.cold) {
      started = "cleared (--cold)";
    } else if (read.contents) {
      // Another program's memories follow their names; a refusal ends the start as a refused
      // file does.
      RetainedStart restored = restoreAtStart(*read.contents, starting, options.retainPath);
      if (!restored.refusal.empty()) {
        std::fputs(withColdAdvice(restored.refusal).c_str(), stderr);
        return -1;
      }
      memories = restored.memories;
      started = restored.restored;
      if (read.contents->program == starting) {
        onDisk = RetainSnapshot{memories, std::make_shared<const SavedProgram>(starting)};
      }
    }
  }
  if (options.modbus.endpoint && !startModbus(options.modbus, surroundings)) {
    return -1;
  }
  // The page's server, on a thread of its own (started before --realtime: it keeps the normal
  // scheduling class).
  std::optional<WebService> web;
  if (options.web.endpoint && !startWeb(options.web, web, surroundings)) {
    return -1;
  }
  if (!options.loop.statisticsPath.empty()) {
    startStatistics(options.loop.statisticsPath, surroundings);
  }
  if (!options.retainPath.empty()) {
    // Started before --realtime: the saver's thread keeps the normal scheduling class.
    saver.emplace(
        options.retainPath,
        [&retainFile](const RetainSnapshot& snapshot) {
          return retainFile.save(snapshot.memories,
                                 snapshot.program ? *snapshot.program : SavedProgram{},
                                 secondsNow(), randomSuffix());
        },
        [&surroundings](const std::string& line) { surroundings.report(line); }, onDisk);
  }
  // Started before --realtime too: the reloader's reads and analyses keep the normal class. A
  // program from standard input cannot be read again, and has none.
  std::optional<Reloader> reloader;
  if (options.loop.programPath != standardInputName) {
    reloader.emplace(options.loop.programPath, Reloader::Mode::ownThread);
  }
  // An output that no one reads any more (a pipe whose reader has gone) is a failed write, said
  // where it can be, and not the end of the controller: the run, its saves and its Modbus server
  // go on.
  platform::keepRunningWhenOutputCloses();
  platform::catchRequests();
  if (options.realtime) {
    surroundings.report(realtimeLine(platform::enterRealtime()));
  }
  platform::wakeOnTime();

  surroundings.report(startLine(programShown, started));
  Controller controller(options.loop, *program, memories, surroundings, saver ? &*saver : nullptr,
                        reloader ? &*reloader : nullptr);
  if (web) {
    controller.serveWeb(&web->board(), &web->desk());
  }
  const RunEnd end = controller.run();
  surroundings.tellService(ServiceState::stopping);
  if (web) {
    web->stop();
  }
  // The end: the last save and the last statistics file first, which must not wait for a
  // standard error that takes nothing (a kill that ends that wait would lose the memories of the
  // last second); then everything queued, then the lines of the last second that the Modbus
  // server held back. From the queue's finish on each line is written at once, as nothing waits
  // on it any more, and none is dropped: the count of dropped reports in the file is the last.
  const std::string saveLine =
      saver ? saver->finish(controller.memories(), controller.savedProgram()) : "";
  const std::string statisticsLine = surroundings.statisticsWriter
                                         ? surroundings.statisticsWriter->finish(statisticsJson(
                                               controller.statistics(), controller.window()))
                                         : "";
  surroundings.reports.finish();
  if (surroundings.modbus) {
    surroundings.modbus->tellHeldBack();
  }
  bool failed = false;
  if (end == RunEnd::hung) {
    surroundings.report(hangMessage(controller.cycle()));
    failed = true;
  }
  if (!saveLine.empty()) {
    surroundings.report(saveLine);
    failed = true;
  }
  surroundings.report(summaryLine(controller.statistics()));
  if (!statisticsLine.empty()) {
    surroundings.report(statisticsLine);
    failed = true;
  }
  return failed ? -1 : 0;
}

int serveMain(int argc, char* argv[]) {
  ServeOptions options;
  if (const std::optional<int> status = readServeCommandLine(argc, argv, options)) {
    return *status;
  }
  if (!options.showPath.empty()) {
    return showRetainFile(options.showPath);
  }
  if (!options.mapPath.empty()) {
    return showTagMap(options.mapPath);
  }
  return runServe(options);
}

}  // namespace zq
