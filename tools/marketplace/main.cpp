// The marketplace stand-in as a program of its own, for the demo and for trying things by
// hand: marketplace --help lists the knobs.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "marketplace.h"
#include "port_holders.h"

namespace {

// Printed to stdout for --help and to stderr after a bad argument. The defaults in brackets are
// plain text: the port is set in main and the notice version in NoticeOptions, so a changed
// default has to be changed here too.
constexpr const char* kUsage =
    "usage: marketplace [options]\n"
    "  --host <address>       address to listen on (127.0.0.1)\n"
    "  --port <n>             plain HTTP port (24780; 0 picks a free one)\n"
    "  --tls-port <n>         also serve over TLS on this port (needs --cert and --key)\n"
    "  --cert <file>          TLS certificate, PEM (default: the build's demo certificate)\n"
    "  --key <file>           TLS private key, PEM\n"
    "  --latency-ms <n>       delay every answer by n milliseconds\n"
    "  --rate-limit <n>       member updates beyond n per second answer \"访问受限\"\n"
    "  --wrong-token          every CRM token counts as wrong (\"参数不正确\")\n"
    "  --unknown-buyers       no trade card holds a buyer ID\n"
    "  --tag-capacity <n>     a tag accepts at most n members\n"
    "  --tag-capacity <id>:<n>  the tag with grouping ID id accepts at most n (repeatable)\n"
    "  --stall <path>         never answer requests for this path (repeatable)\n"
    "  --token <text>         the CRM token (default: random)\n"
    "  --tags <list>          the tag list, \"id:name|id:name\" (UTF-8)\n"
    "  --notice-version <v>   newest version on the notice page (1.7)\n"
    "  --notice-popup on|off  the notice page's pop-up switch (on)\n"
    "  --notice-file <file>   serve this file as the notice page\n"
    "  --request-log <file>   append every request line to this file\n"
    "  --session-requests <n> the sign-in session ends after n requests that used it\n"
    "  --sign-in-address <u>  send requests without a session here (default: own sign-in)\n"
    "  --update-status <n>    member updates answer with HTTP status n\n"
    "  --update-body <text>   member updates answer this body instead of their jsonp\n"
    "  --drop-after <n>       after n requests, drop every connection unanswered\n"
    "  --drop-for <s>         with --drop-after: the drop ends after s seconds\n"
    "  --parent <pid>         end with process <pid>, the one that started the stand-in\n";

// Set by the signal handler and polled by main. volatile sig_atomic_t is a type that a handler may
// write while the interrupted code reads it.
volatile std::sig_atomic_t stopRequested = 0;

// Sets the flag and nothing else: stopping the server takes a mutex and joins threads, which a
// signal handler must not do. The loop at the end of main does that work.
void OnSignal(int) { stopRequested = 1; }

// Why a port could not be listened on: who holds it, when someone does.
void ReportCannotListen(const std::string& host, int port, const char* otherwise) {
  // Asked after the listen has already failed. When nobody holds the port the cause lies
  // elsewhere, for example in the address or the certificate, so `otherwise` is added to this
  // message alone.
  if (!marlowen::standin::PortInUse(host, port)) {
    std::fprintf(stderr, "marketplace: cannot listen on %s:%d%s\n", host.c_str(), port, otherwise);
    return;
  }
  std::fprintf(stderr, "marketplace: port %d on %s is taken, held by:\n", port, host.c_str());
  for (const std::string& line : marlowen::standin::DescribePortHolders(port))
    std::fprintf(stderr, "  %s\n", line.c_str());
}

// Appends the bytes of the file to `out` and returns false when it cannot be opened. Binary mode
// and explicit lengths keep zero bytes and line ends as they are; an empty file succeeds and adds
// nothing.
bool ReadFile(const std::string& path, std::string& out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using marlowen::standin::MarketplaceOptions;
  MarketplaceOptions options;
  std::string host = "127.0.0.1";
  int port = 24780;
  int tlsPort = 0;
  // 0 means that no parent was named, which skips the death signal below.
  pid_t parent = 0;
#ifdef MARLOWEN_DEMO_CERT_DIR
  std::string cert = std::string(MARLOWEN_DEMO_CERT_DIR) + "/cert.pem";
  std::string key = std::string(MARLOWEN_DEMO_CERT_DIR) + "/key.pem";
#else
  // Without a demo certificate directory from the build both paths start empty, so --tls-port then
  // depends on --cert and --key.
  std::string cert;
  std::string key;
#endif

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves `i` past it, which works because `i`
    // is captured by reference. With "--port 8080" the call at i = 1 returns argv[2] and leaves i
    // = 2, so the loop goes on at 3. The next argument is taken even when it starts with dashes;
    // when there is none, the program ends with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    // Numbers go through atoi, so text that does not start with a number counts as 0. For --port
    // that picks a free port, for --tls-port it means no TLS. The seconds of --drop-for are stored
    // as milliseconds.
    if (arg == "--host") host = value();
    else if (arg == "--port") port = std::atoi(value().c_str());
    else if (arg == "--tls-port") tlsPort = std::atoi(value().c_str());
    else if (arg == "--cert") cert = value();
    else if (arg == "--key") key = value();
    else if (arg == "--latency-ms") options.latencyMs = std::atoi(value().c_str());
    else if (arg == "--rate-limit") options.rateLimitPerSecond = std::atoi(value().c_str());
    else if (arg == "--wrong-token") options.wrongToken = true;
    else if (arg == "--unknown-buyers") options.unknownBuyers = true;
    else if (arg == "--tag-capacity") {
      const std::string given = value();
      // A colon tells the two forms apart: "5" sets the limit for tags without one of their own,
      // while "1001:3" sets tagCapacities["1001"] to 3. Repeating an ID replaces its earlier
      // limit.
      const std::size_t colon = given.find(':');
      if (colon == std::string::npos) {
        options.tagCapacity = std::atoi(given.c_str());
      } else {
        options.tagCapacities[given.substr(0, colon)] = std::atoi(given.c_str() + colon + 1);
      }
    }
    else if (arg == "--stall") options.stalls.insert(value());
    else if (arg == "--token") options.token = value();
    else if (arg == "--tags") options.tags = value();
    else if (arg == "--notice-version") options.notice.newestVersion = value();
    else if (arg == "--notice-popup") options.notice.popup = value() != "off";
    else if (arg == "--notice-file") {
      std::string path = value();
      if (!ReadFile(path, options.notice.verbatim)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
      }
    } else if (arg == "--request-log") options.requestLogFile = value();
    else if (arg == "--session-requests") options.sessionRequests = std::atoi(value().c_str());
    else if (arg == "--sign-in-address") options.signInAddress = value();
    else if (arg == "--update-status") options.updateStatus = std::atoi(value().c_str());
    else if (arg == "--update-body") options.updateBody = value();
    else if (arg == "--drop-after") options.dropAfterRequests = std::atoi(value().c_str());
    else if (arg == "--drop-for") options.dropForMs = std::atoi(value().c_str()) * 1000;
    else if (arg == "--parent") parent = std::atoi(value().c_str());
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  // Installed before the parent-death signal is requested, so that the SIGTERM it sends leads to
  // an orderly stop instead of ending the process on the spot.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (parent != 0) {
    // The kernel ends the stand-in with its parent, however the parent ends, so nobody
    // has to signal a process ID that may since have gone to another process. A parent
    // that ended before the request leaves the stand-in to another one: it stops at once.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // This check has to follow prctl. The other way round, a parent ending between the two calls
    // would go unnoticed and the process would run on.
    if (getppid() != parent) return 1;
  }

  // The server gets a copy of the options; changes to `options` after this line would not reach
  // it.
  marlowen::standin::MarketplaceServer server(options);
  if (!server.Start(host, port)) {
    ReportCannotListen(host, port, "");
    return 1;
  }
  // The plain server is already running here. When TLS fails, returning destroys `server`, and its
  // destructor stops the listener. The certificate path goes into the message because a
  // certificate that does not load fails in the same way as a port that cannot be bound.
  if (tlsPort != 0 && !server.StartTls(host, tlsPort, cert, key)) {
    ReportCannotListen(host, tlsPort, (" over TLS with " + cert).c_str());
    return 1;
  }
  // Prints the port that was really bound, which differs from `port` when 0 was asked for.
  std::printf("marketplace stand-in on http://%s:%d", host.c_str(), server.Port());
  if (tlsPort != 0) std::printf(" and https://%s:%d", host.c_str(), server.TlsPort());
  std::printf("\n");
  // Output to a pipe or file is buffered in blocks, so without the flush a process waiting for
  // this line would not see it while the loop below runs.
  std::fflush(stdout);

  while (stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
