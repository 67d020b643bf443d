// WebRequest against a bare libcurl GET to the same loopback server, in one run:
// one caller, then 32 callers at once; and the resident memory of 64 calls in flight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "support/loopback_listener.h"
#include "web/cookie_store.h"
#include "web/request_headers.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every GET with "small answer". Enough threads wait in accept that 32 callers
// never queue, and the listen backlog is deep: cpp-httplib's backlog of 5 lets concurrent
// connects overflow into SYN retransmits a second later, which would measure the kernel's
// back-off rather than either client.
class SmallServer {
 public:
  SmallServer() {
    listener_ = test::ListenOnLoopback(port_);
    for (int i = 0; i < 64; ++i) workers_.emplace_back([this] { Serve(); });
  }
  ~SmallServer() {
    ::shutdown(listener_, SHUT_RDWR);
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }

 private:
  void Serve() const {
    static const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nsmall answer";
    for (;;) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL);
      // The client hangs up first, as it does with the marketplace.
      while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(socket);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<std::thread> workers_;
};

SmallServer& Server() {
  static SmallServer server;
  return server;
}

size_t Discard(char*, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(size * count, ' ');
  return size * count;
}

// The request lines every WebRequest GET sends, made once: the baseline sends the same
// bytes, so the server's work is the same on both sides and what differs is our layer.
curl_slist* SameRequestLines(const std::string& url) {
  static curl_slist* const lines = [&url] {
    curl_slist* list = nullptr;
    const std::string headers = CompleteRequestHeaders("", url, false, 0, "");
    for (std::size_t begin = 0; begin < headers.size();) {
      const auto end = headers.find("\r\n", begin);
      list = curl_slist_append(list, headers.substr(begin, end - begin).c_str());
      begin = end + 2;
    }
    return curl_slist_append(list, "Accept:");
  }();
  return lines;
}

// The baseline: a fresh easy handle per request, as every exchange has its own.
void BareGet(const std::string& url) {
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, DefaultAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, SameRequestLines(url));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (body.size() != 12) std::abort();
}

void OurGet(const std::string& url) {
  if (WebRequest(url, {.timeoutSeconds = 30}).size() != 12) std::abort();
}

// Seconds for `callers` threads each making `perCaller` requests.
double Run(const std::function<void(const std::string&)>& get, int callers, int perCaller) {
  const std::string url = Server().Url();
  std::latch ready(callers + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      for (int i = 0; i < perCaller; ++i) get(url);
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (auto& thread : threads) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides alternate in short turns within every iteration, so drift of a shared,
// busy machine hits both alike.
void Compare(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  const int turns = callers == 1 ? 20 : 4;
  const int perTurn = callers == 1 ? 25 : 50;
  CookieStore::Instance();
  Run(BareGet, callers, 5);
  Run(OurGet, callers, 5);
  double bare = 0;
  double ours = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < turns; ++turn) {
      bare += Run(BareGet, callers, perTurn);
      ours += Run(OurGet, callers, perTurn);
    }
  }
  const double requests = static_cast<double>(state.iterations()) * callers * turns * perTurn;
  state.counters["bare_us_per_call"] = bare / requests * 1e6;
  state.counters["web_us_per_call"] = ours / requests * 1e6;
  state.counters["bare_calls_per_s"] = requests / bare;
  state.counters["web_calls_per_s"] = requests / ours;
  // Single caller: time per call against the bare call's (at most 1.1).
  // Many callers: combined throughput against the bare calls' (at least 1.0).
  state.counters["time_ratio"] = ours / bare;
  state.counters["throughput_ratio"] = bare / ours;
}
BENCHMARK(Compare)->Arg(1)->Arg(32)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Accepts connections and never answers, so calls stay in flight until it lets them go.
class HoldingServer {
 public:
  HoldingServer() {
    listener_ = test::ListenOnLoopback(port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) return;
        held_.push_back(socket);
        ++accepted_;
      }
    });
  }
  ~HoldingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (const int socket : held_) ::close(socket);
  }
  int Accepted() const { return accepted_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hold"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<int> held_;
  std::atomic<int> accepted_{0};
};

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The 64 callers exist before the measurement starts: what is counted is the calls.
void MemoryOf64CallsInFlight(benchmark::State& state) {
  constexpr int calls = 64;
  CookieStore::Instance();
  double added = 0;
  for (auto _ : state) {
    HoldingServer server;
    std::latch ready(calls + 1);
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < calls; ++i) {
      callers.emplace_back([&] {
        ready.arrive_and_wait();
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WebRequest(server.Url(), {.timeoutSeconds = 2});
      });
    }
    ready.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = ResidentMiB();
    go = true;
    while (server.Accepted() < calls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    added = std::max(added, ResidentMiB() - before);
    for (auto& caller : callers) caller.join();
  }
  state.counters["rss_added_MiB"] = added;
}
BENCHMARK(MemoryOf64CallsInFlight)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace marlowen

BENCHMARK_MAIN();
