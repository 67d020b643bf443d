/*
 * Answers HTTP and HTTPS requests as the marketplace and the maker's site would, from state held
 * in memory. A request enters the handler set up in Register, which logs it, may drop its
 * connection, lets Handle build an Answer by path, and may then garble or cut that answer. Signing
 * in creates the session that updates and groups require; the trade card hands out the buyer IDs
 * they check, so the card normally has to be fetched first. Serving threads share this state under
 * one non-recursive mutex, so a helper that locks it must be called without it held.
 */
#include "marketplace.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <random>

#include "pages.h"

namespace marlowen::standin {

// Kept out of the header, which can then do with a forward declaration of httplib::Server. `tls`
// stays null until StartTls creates it and becomes null again when that fails.
struct MarketplaceServer::Servers {
  httplib::Server http;
  std::unique_ptr<httplib::SSLServer> tls;
};

struct MarketplaceServer::Request {
  std::string method;
  std::string target;
  std::string path;
  std::map<std::string, std::string> query;  // values still percent-encoded
  std::map<std::string, std::string> form;   // decoded
  std::string cookieHeader;
  // Position of this request's entry in `log_`. It stays valid because entries are only ever
  // appended; a pointer would not survive the vector growing.
  std::size_t logIndex = 0;
};

// The handlers fill this by position: status, content type, body, cookie. The last three are all
// strings, so reordering the fields would still compile and send them in the wrong places.
struct MarketplaceServer::Answer {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::string setCookie;
  std::string location = {};
};

namespace {

// Enough threads that every worker of a large run and every stalled request is served at
// once, as the real marketplace would.
constexpr std::size_t kServerThreads = 128;

std::string RandomHex(std::size_t length) {
  // Serving threads call this at the same time for new sessions, and the shared generator changes
  // with each draw, so the draws are made under a lock.
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::string out;
  while (out.size() < length) out += "0123456789abcdef"[generator() % 16];
  return out;
}

// "a=1&b=2" into its pairs; `decode` turns the values into bytes.
std::map<std::string, std::string> SplitPairs(const std::string& text, bool decode) {
  std::map<std::string, std::string> pairs;
  std::size_t begin = 0;
  // The <= gives the end of the text one more round, and setting begin to end + 1 then ends the
  // loop. For "a=1&b=2" begin goes 0, 4, 8 against a size of 7. Empty text gives one empty pair,
  // which the key check discards.
  while (begin <= text.size()) {
    std::size_t end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(begin, end - begin);
    std::size_t equals = pair.find('=');
    // Without '=' `equals` is npos, so the whole pair becomes the key and the value is empty.
    std::string key = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    // The first of several equal keys wins: "a=1&a=2" keeps 1. Keys are stored as received, even
    // when values are decoded.
    if (!key.empty() && !pairs.count(key)) pairs[key] = decode ? PercentDecode(value) : value;
    begin = end + 1;
  }
  return pairs;
}

// A missing key and an empty value look the same to the caller: both give an empty string.
std::string Param(const std::map<std::string, std::string>& pairs, const std::string& key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

// Walks the pairs between semicolons and drops the spaces before each name. From "a=1;
// mkt_session=ab" it returns "ab" for mkt_session, and an empty string for a name that is not
// there.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    std::size_t first = pair.find_first_not_of(' ');
    if (first != std::string::npos) pair = pair.substr(first);
    // The '=' is part of the comparison, so a cookie whose name merely begins with `name` does not
    // match.
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// Whether the tag list "id:name|id:name" holds a tag with this ID.
bool TagExists(const std::string& tags, const std::string& groupingId) {
  std::size_t begin = 0;
  while (!groupingId.empty() && begin < tags.size()) {
    std::size_t end = tags.find('|', begin);
    if (end == std::string::npos) end = tags.size();
    std::size_t colon = tags.find(':', begin);
    // An entry without a colon finds the colon of a later entry or none; colon < end rules out
    // both. Comparing the full length up to the colon keeps "100" from matching "1001".
    if (colon < end && tags.compare(begin, colon - begin, groupingId) == 0) return true;
    begin = end + 1;
  }
  return false;
}

// Bytes that look like nothing the program reads: zero bytes, bytes of no code page,
// stray and broken escapes. The same request number gives the same bytes.
std::string GarbageBody(std::size_t seed) {
  std::mt19937 generator(static_cast<std::uint32_t>(seed));
  std::string body(4096, '\0');
  for (char& byte : body) byte = static_cast<char>(generator() & 0xFF);
  // Overwrites three bytes in place, so the body keeps its 4096 bytes; the loop condition keeps
  // each replacement inside it.
  for (std::size_t at = 0; at + 3 < body.size(); at += 97) body.replace(at, 3, "%E6");
  return body;
}

// The accepted socket of one connection, found by its two ports: the server library does
// not hand its sockets to the handlers.
int ConnectionSocket(int localPort, int remotePort) {
  // Tries descriptors one by one. Closed numbers and plain files fail getsockname, listening
  // sockets fail getpeername, and connections that are not IPv4 are passed over. If none fits, the
  // result is -1.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
        local.ss_family != AF_INET || remote.ss_family != AF_INET) {
      continue;
    }
    // Ports are stored in network byte order, hence ntohs. The direction matters when the client
    // lives in the same process: its end of the connection has the two ports swapped and is not
    // taken for the accepted one.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == localPort &&
        ntohs(reinterpret_cast<sockaddr_in*>(&remote)->sin_port) == remotePort) {
      return fd;
    }
  }
  return -1;
}

// Ends the connection at once with a reset, before anything of the answer was sent. The
// server library then finds the socket closed and gives up on it.
void DropConnection(int localPort, int remotePort) {
  const int fd = ConnectionSocket(localPort, remotePort);
  if (fd < 0) return;
  // Linger switched on with a time of zero makes the later close send a reset and throw away
  // unsent data, instead of the usual orderly end.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // Shuts the socket down but leaves closing it to the library, which still owns the descriptor.
  // After a close here the number could be given to another connection while the library goes on
  // using it.
  shutdown(fd, SHUT_RDWR);
}

// Announces the whole body, sends the part up to `cut`, then ends the connection: closed,
// or reset so that the peer sees ECONNRESET.
void SendCutAnswer(httplib::Response& out, const std::string& body, std::size_t cut,
                   const std::string& contentType, bool reset, int localPort, int remotePort) {
  // The library calls the provider with the next offset until body.size() bytes are delivered or
  // it returns false. That happens after the handler has returned, so the body is captured by
  // copy.
  out.set_content_provider(
      body.size(), contentType.c_str(),
      [body, cut, reset, localPort, remotePort](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // With 1000 bytes and a cut at 500, the first call writes bytes 0 to 499 and the next one,
        // at offset 500, falls through to the end of the connection.
        if (offset < cut) {
          sink.write(body.data() + offset, cut - offset);
          return true;
        }
        if (reset) {
          // Give the part a moment to reach the peer; an RST discards what is still queued.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const int fd = ConnectionSocket(localPort, remotePort);
          if (fd >= 0) {
            // This only prepares the reset; it goes out when the library closes the socket after
            // the false below.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          }
        }
        // Returning false tells the library that the answer failed, so it closes the connection
        // instead of keeping it open for another request.
        return false;
      });
}

}  // namespace

MarketplaceServer::MarketplaceServer(MarketplaceOptions options)
    : options_(std::move(options)), servers_(std::make_unique<Servers>()) {
  // The random token is chosen once here, so Token() and the member list show the same value that
  // TokenAccepted compares with.
  if (options_.token.empty()) options_.token = RandomHex(12);
}

// The threads must be joined before their vector goes, since destroying a joinable std::thread
// ends the program. After an explicit Stop this call returns at once.
MarketplaceServer::~MarketplaceServer() { Stop(); }

// Installs one handler for GET and POST on any path; the choice by path is made in Handle, so both
// servers answer alike.
void MarketplaceServer::Register(httplib::Server& server) {
  auto route = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.target = in.target;
    std::size_t question = in.target.find('?');
    request.path = in.target.substr(0, question);
    // Splits the raw target and leaves the values percent-encoded, so each handler can decode them
    // in its own way: the trade card reads its uid as GBK, the member update takes its name as
    // UTF-8.
    if (question != std::string::npos) request.query = SplitPairs(in.target.substr(question + 1), false);
    if (in.method == "POST") request.form = SplitPairs(in.body, true);
    request.cookieHeader = in.get_header_value("Cookie");
    // Logging comes first, so that dropped and stalled requests are recorded too and logIndex is
    // set before Dropped and NoteAnswer use it.
    request.logIndex = Log(request);
    // Decided before Handle, so a dropped request changes nothing: it uses up no session request
    // and tags no member.
    if (Dropped(request)) {
      DropConnection(in.local_port, in.remote_port);
      return;
    }
    Answer answer = Handle(request);
    FaultRule fault;
    {
      // Taken only after Handle, which locks the mutex itself. The rule is copied because
      // Configure may change the options as soon as the lock is released.
      std::lock_guard lock(mutex_);
      if (auto it = options_.faults.find(request.path); it != options_.faults.end()) fault = it->second;
      log_[request.logIndex].fault = fault.kind;
    }
    out.status = answer.status;
    if (!answer.setCookie.empty()) out.set_header("Set-Cookie", answer.setCookie);
    if (!answer.location.empty()) out.set_header("Location", answer.location);
    // Replaces the body alone; status, content type, cookie and redirect address stay those of the
    // real answer.
    if (fault.kind == AnswerFault::kGarbage) answer.body = GarbageBody(request.logIndex);
    if (fault.kind == AnswerFault::kTruncated || fault.kind == AnswerFault::kReset) {
      // Half the body unless the marker text is found. For "abcdef" that is 3; with cutAfter "cd",
      // found at 2, it becomes 4 and the client gets "abcd".
      std::size_t cut = answer.body.size() / 2;
      if (std::size_t at = fault.cutAfter.empty() ? std::string::npos : answer.body.find(fault.cutAfter);
          at != std::string::npos) {
        cut = at + fault.cutAfter.size();
      }
      SendCutAnswer(out, answer.body, cut, answer.contentType, fault.kind == AnswerFault::kReset,
                    in.local_port, in.remote_port);
      return;
    }
    out.set_content(answer.body, answer.contentType.c_str());
  };
  // The library takes ownership of the pool, and each server gets its own. Stalled requests occupy
  // a thread until Stop, so a small pool could be used up by them.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.Get(".*", route);
  server.Post(".*", route);
}

// Binds, then starts the thread that accepts. `boundPort` is written only on success, so a port
// other than 0 means that a listening thread exists, which Stop relies on.
bool MarketplaceServer::Listen(httplib::Server& server, const std::string& host, int port, int& boundPort) {
  Register(server);
  // Rebinding the fixed demo port must not wait for the last run's connections to leave
  // TIME-WAIT; without SO_REUSEPORT a second stand-in still cannot share the port.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // bind_to_any_port returns the port it picked or a negative number, while bind_to_port returns a
  // bool; both are brought to one form, a port or -1.
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return false;
  boundPort = bound;
  // The socket listens from here on, so clients can connect before the thread accepts.
  threads_.emplace_back([&server] { server.listen_after_bind(); });
  return true;
}

bool MarketplaceServer::Start(const std::string& host, int port) {
  // Kept for the address that ToSignIn builds, and set before the listening thread of this call
  // starts.
  host_ = host;
  // Refuses a second start once a port is bound.
  return port_ == 0 && Listen(servers_->http, host, port, port_);
}

bool MarketplaceServer::StartTls(const std::string& host, int port, const std::string& certPath,
                                 const std::string& keyPath) {
  // At most one TLS server exists. A failed attempt resets the pointer below, so a later call can
  // try again with another port or certificate.
  if (servers_->tls) return false;
  servers_->tls = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
  // is_valid is false when the certificate or key could not be used; it is checked first so that
  // no port is bound for such a server.
  if (servers_->tls->is_valid() && Listen(*servers_->tls, host, port, tlsPort_)) return true;
  servers_->tls.reset();
  return false;
}

void MarketplaceServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // The first call does the work; later ones, such as the destructor's after an explicit Stop,
    // return here.
    if (stopped_) return;
    stopped_ = true;
  }
  // Held answers have to wake before the servers are stopped: the listening thread ends only when
  // its workers are done, and a stalled request would otherwise keep the join below waiting for
  // good.
  stopping_.notify_all();
  std::pair<httplib::Server*, bool> servers[] = {{&servers_->http, port_ != 0},
                                                 {servers_->tls.get(), tlsPort_ != 0}};
  // For each bound server, waits at most 200 times 5 ms, one second, for its thread to begin
  // listening.
  for (auto [server, bound] : servers) {
    // Also keeps the null TLS pointer from being used when TLS was not started.
    if (!bound) continue;
    // A server whose listening thread has not begun yet would miss the stop.
    for (int i = 0; i < 200 && !server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server->stop();
  }
  // Joined without holding the mutex, because requests still being finished need it.
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

std::string MarketplaceServer::Token() const {
  std::lock_guard lock(mutex_);
  return options_.token;
}

void MarketplaceServer::EndSessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

// `change` runs with the mutex held, so requests see its changes together or not at all. It must
// not call methods of this server that lock, such as Token(), or it would block itself.
void MarketplaceServer::Configure(const std::function<void(MarketplaceOptions&)>& change) {
  std::lock_guard lock(mutex_);
  change(options_);
  // A drop set now begins with the first request it drops.
  dropBegan_.reset();
}

// Returns a copy, which the caller can read while serving threads go on appending.
std::vector<LoggedRequest> MarketplaceServer::RequestLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> MarketplaceServer::TargetsFor(const std::string& path) const {
  std::vector<std::string> targets;
  // RequestLog does the locking and hands over a copy, so this method must not take the mutex
  // itself.
  for (const LoggedRequest& entry : RequestLog()) {
    if (entry.target.substr(0, entry.target.find('?')) == path) targets.push_back(entry.target);
  }
  return targets;
}

// Gives only IDs that TradeCard assigned itself; an ID set through cardBuyerId is not recorded
// here.
std::string MarketplaceServer::BuyerIdOf(const std::string& wangwangId) const {
  std::lock_guard lock(mutex_);
  auto it = buyerIds_.find(wangwangId);
  return it == buyerIds_.end() ? std::string() : it->second;
}

int MarketplaceServer::TagMembers(const std::string& groupingId) const {
  std::lock_guard lock(mutex_);
  auto it = tagMembers_.find(groupingId);
  return it == tagMembers_.end() ? 0 : it->second;
}

std::size_t MarketplaceServer::Log(const Request& request) {
  // Called before the lock below because HasSession takes the same mutex.
  const bool signedIn = HasSession(request);
  std::lock_guard lock(mutex_);
  LoggedRequest entry;
  entry.time = std::chrono::steady_clock::now();
  entry.method = request.method;
  entry.target = request.target;
  entry.signedIn = signedIn;
  log_.push_back(std::move(entry));
  if (!options_.requestLogFile.empty()) {
    // Opened and closed for each request, so the line is written out by the time the request is
    // handled. The lock held here keeps lines whole and in the order of the log.
    std::ofstream file(options_.requestLogFile, std::ios::app);
    file << request.method << ' ' << request.target << '\n';
  }
  return log_.size() - 1;
}

bool MarketplaceServer::Dropped(const Request& request) {
  std::lock_guard lock(mutex_);
  // Indexes start at 0, so a value of 3 lets requests 0, 1 and 2 through and drops from index 3
  // on.
  if (options_.dropAfterRequests <= 0 || request.logIndex < static_cast<std::size_t>(options_.dropAfterRequests)) {
    return false;
  }
  if (options_.dropForMs > 0) {
    const auto now = std::chrono::steady_clock::now();
    // The clock starts with the first dropped request, not with the option being set. With 2000
    // ms, requests are dropped until two seconds after that one; then they are answered again, as
    // the start time stays until Configure clears it.
    if (!dropBegan_) dropBegan_ = now;
    if (now - *dropBegan_ >= std::chrono::milliseconds(options_.dropForMs)) return false;
  }
  log_[request.logIndex].answer = "dropped";
  return true;
}

// Takes the mutex itself; code that already holds it writes to `log_` directly, as MemberUpdate
// does for "given".
void MarketplaceServer::NoteAnswer(const Request& request, const std::string& answer) {
  std::lock_guard lock(mutex_);
  log_[request.logIndex].answer = answer;
}

// A negative duration waits until Stop, zero does not wait. The condition is checked before
// waiting and after each wake-up, so an earlier Stop is not missed and a stray wake-up does not
// end the wait.
bool MarketplaceServer::Hold(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration.count() < 0) {
    stopping_.wait(lock, [this] { return stopped_; });
  } else if (duration.count() > 0) {
    stopping_.wait_for(lock, duration, [this] { return stopped_; });
  }
  return !stopped_;
}

MarketplaceServer::Answer MarketplaceServer::Handle(const Request& request) {
  bool stalled = false;
  int latency = 0;
  std::function<void(const std::string&)> beforeAnswer;
  {
    // Copies what is needed and releases the lock, since the waits below may last long and other
    // requests must go on.
    std::lock_guard lock(mutex_);
    stalled = options_.stalls.count(request.path) > 0;
    latency = options_.latencyMs;
    beforeAnswer = options_.beforeAnswer;
  }
  // Called without the lock, so the callback may itself use the server, for instance to change the
  // options through Configure.
  if (beforeAnswer) beforeAnswer(request.path);
  // This wait ends only with Stop, so the next Hold returns false and a stalled request leaves
  // with the 503.
  if (stalled) Hold(std::chrono::milliseconds(-1));
  if (!Hold(std::chrono::milliseconds(latency))) return {503, "text/plain", "stopping", {}};

  const std::string& path = request.path;
  if (path == "/member/login.jhtml") {
    if (request.method == "POST") return SignIn(request);
    return {200, "text/html; charset=utf-8", LoginPage(""), {}};
  }
  if (path == "/member/memberList.htm") return MemberList(request);
  if (path == "/tradecard/nameCard.htm") return TradeCard(request);
  if (path == "/wangwang/updateMemberInfo.do") return MemberUpdate(request);
  if (path == "/member/resultMessage.htm") return MemberGroup(request);
  if (path == "/notice.htm") {
    // NoticePage reads the options while it builds the page, so the lock is held until the return
    // value is complete.
    std::lock_guard lock(mutex_);
    return {200, "text/html; charset=utf-8", NoticePage(options_.notice), {}};
  }
  if (path == "/webimg/10_online.gif") return {200, "image/gif", StatusPicture(), {}};
  if (path == "/msgrd") return {200, "text/html; charset=utf-8", PlainPage("联系客服", "这里是替身的客服会话页。"), {}};
  if (path.rfind("/u12/", 0) == 0) {
    return {200, "text/html; charset=utf-8", PlainPage("视频教程", "这里是替身的视频教程页。"), {}};
  }
  // Matches "/site" itself and what lies below "/site/"; "/sites" goes on to the 404.
  if (path == "/site" || path.rfind("/site/", 0) == 0 || path == "/") {
    return {200, "text/html; charset=utf-8", PlainPage("Tarnwick软件官网", "这里是替身的官网页。"), {}};
  }
  return {404, "text/html; charset=utf-8", PlainPage("404", "没有这个页面。"), {}};
}

bool MarketplaceServer::HasSession(const Request& request) const {
  std::string session = CookieValue(request.cookieHeader, kSessionCookie);
  std::lock_guard lock(mutex_);
  // An absent cookie gives an empty session and is refused before the lookup.
  return !session.empty() && sessions_.count(session) > 0;
}

bool MarketplaceServer::UseSession(const Request& request) {
  if (!HasSession(request)) return false;
  std::lock_guard lock(mutex_);
  // The count runs over all sessions together, and reaching the limit ends them all. With a limit
  // of 2 the second request still returns true and is served; the third finds no session.
  if (options_.sessionRequests > 0 && ++sessionUses_ >= options_.sessionRequests) sessions_.clear();
  return true;
}

MarketplaceServer::Answer MarketplaceServer::ToSignIn(const Request& request) {
  NoteAnswer(request, "signed-out");
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = options_.signInAddress;
  }
  if (address.empty()) {
    address = tlsPort_ != 0 ? "https://" + host_ + ":" + std::to_string(tlsPort_) + "/member/login.jhtml"
                            : "http://" + host_ + ":" + std::to_string(port_) + "/member/login.jhtml";
  }
  Answer answer{302, "text/html; charset=utf-8", PlainPage("登录", "请先登录。"), {}};
  answer.location = address;
  return answer;
}

// Locks the mutex, so MemberUpdate and MemberGroup ask before taking it. `wrongToken` refuses even
// the right token.
bool MarketplaceServer::TokenAccepted(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return !options_.wrongToken && token == options_.token;
}

MarketplaceServer::Answer MarketplaceServer::SignIn(const Request& request) {
  // The login name is the one field looked at: if it is empty the login page comes back with a
  // message, otherwise a session begins.
  std::string loginName = Param(request.form, "loginName");
  if (loginName.empty()) return {200, "text/html; charset=utf-8", LoginPage("请输入会员名"), {}};
  std::string session = RandomHex(32);
  {
    std::lock_guard lock(mutex_);
    sessions_.insert(session);
  }
  // Path=/ makes the client send the cookie with requests for any path of this host, not just
  // those under /member.
  return {200, "text/html; charset=utf-8", SignedInPage(loginName),
          std::string(kSessionCookie) + "=" + session + "; Path=/; HttpOnly"};
}

MarketplaceServer::Answer MarketplaceServer::MemberList(const Request& request) {
  // A visitor without a session is not redirected here, unlike in the update and group handlers;
  // the page itself is told whether he is signed in. With a session, the request counts towards
  // the session limit.
  bool signedIn = UseSession(request);
  std::lock_guard lock(mutex_);
  std::string page = MemberListPage(signedIn, options_.token, options_.tags);
  if (options_.memberListFiller > 0) {
    // A shop with a long member list: the markers come after megabytes of rows.
    static const std::string row = "<tr><td>会员 member</td><td>2024-01-01</td><td>已购 3 次</td></tr>\n";
    std::string filler;
    // The loop stops at the first length that reaches the target, so it overshoots by less than
    // one row; the extra row avoids another allocation.
    filler.reserve(options_.memberListFiller + row.size());
    while (filler.size() < options_.memberListFiller) filler += row;
    // MemberListPage must contain this div: insert throws when find returns npos.
    page.insert(page.find("<div class=\"panel\">"), "<table>" + filler + "</table>");
  }
  return {200, "text/html; charset=utf-8", std::move(page), {}};
}

MarketplaceServer::Answer MarketplaceServer::TradeCard(const Request& request) {
  std::string uid = PercentDecode(Param(request.query, "uid"));
  const std::string prefix = "cntaobao";
  // "cntaobaoabc" becomes "abc", and a uid without the prefix is taken whole. This form stays in
  // GBK for the page, while `name` is the UTF-8 form used for the lookups.
  std::string localName = uid.rfind(prefix, 0) == 0 ? uid.substr(prefix.size()) : uid;
  std::string name = GbkToUtf8(localName);
  std::string buyerId;
  {
    std::lock_guard lock(mutex_);
    auto rule = options_.buyers.find(name);
    bool unknown = options_.unknownBuyers || (rule != options_.buyers.end() && rule->second.unknown);
    if (rule != options_.buyers.end() && !rule->second.cardBuyerId.empty()) {
      buyerId = rule->second.cardBuyerId;
    } else if (!unknown && !name.empty()) {
      // The first name gets 3000001, the second 3000002. IDs do not repeat because the map never
      // shrinks, and try_emplace keeps the existing ID when the same card is asked for again.
      auto [it, added] = buyerIds_.try_emplace(name, std::to_string(3000001 + buyerIds_.size()));
      // The way back from ID to name, which MemberUpdate and MemberGroup use to tell whether a
      // buyer exists.
      buyerNames_[it->second] = name;
      buyerId = it->second;
    }
  }
  return {200, "text/html; charset=gbk", TradeCardPage(localName, buyerId), {}};
}

MarketplaceServer::Answer MarketplaceServer::MemberUpdate(const Request& request) {
  if (!UseSession(request)) return ToSignIn(request);
  {
    std::lock_guard lock(mutex_);
    // A preset status or body bypasses the checks below and the rate count, though the request has
    // already counted as a use of the session. A status alone keeps the usual "added" body; a body
    // alone goes out with status 200.
    if (options_.updateStatus != 0 || !options_.updateBody.empty()) {
      log_[request.logIndex].answer = "given";
      return {options_.updateStatus != 0 ? options_.updateStatus : 200, "text/html; charset=utf-8",
              options_.updateBody.empty() ? MemberUpdateBody(MemberUpdateAnswer::kAdded) : options_.updateBody, {}};
    }
  }
  std::string name = PercentDecode(Param(request.query, "name"));
  std::string buyerId = Param(request.query, "buyerId");
  bool tokenAccepted = TokenAccepted(Param(request.query, "_tb_token_"));
  MemberUpdateAnswer answer = MemberUpdateAnswer::kAdded;
  {
    std::lock_guard lock(mutex_);
    auto rule = options_.buyers.find(name);
    std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // Counts in whole seconds of the steady clock, starting again at 0 when the second changes.
    // With a limit of 2 the third update within one second is restricted, and the first of the
    // next second is not.
    if (second != rateWindow_) {
      rateWindow_ = second;
      rateCount_ = 0;
    }
    ++rateCount_;
    // The order decides which answer wins: the buyer's own rule, then the rate limit, then the
    // token, then an unknown buyer ID. kAdded in a rule is the default and means that the other
    // checks apply.
    if (rule != options_.buyers.end() && rule->second.update != MemberUpdateAnswer::kAdded) {
      answer = rule->second.update;
    } else if (options_.rateLimitPerSecond > 0 && rateCount_ > options_.rateLimitPerSecond) {
      answer = MemberUpdateAnswer::kRestricted;
    } else if (!tokenAccepted) {
      answer = MemberUpdateAnswer::kWrongParameters;
    } else if (!buyerNames_.count(buyerId)) {
      answer = MemberUpdateAnswer::kFailed;
    }
  }
  // A new MemberUpdateAnswer needs a word here, because at() throws for a value that is not
  // listed.
  static const std::map<MemberUpdateAnswer, std::string> kWords = {
      {MemberUpdateAnswer::kAdded, "added"},
      {MemberUpdateAnswer::kFailed, "failed"},
      {MemberUpdateAnswer::kWrongParameters, "wrong-parameters"},
      {MemberUpdateAnswer::kRestricted, "restricted"},
      {MemberUpdateAnswer::kEmpty, "empty"}};
  NoteAnswer(request, kWords.at(answer));
  return {200, "application/javascript; charset=utf-8", MemberUpdateBody(answer), {}};
}

bool MarketplaceServer::TagIsFull(const std::string& groupingId) {
  const auto own = options_.tagCapacities.find(groupingId);
  const int capacity = own != options_.tagCapacities.end() ? own->second : options_.tagCapacity;
  // Negative means no limit and 0 refuses everyone. With 2, counts 0 and 1 still admit a member
  // and 2 is full. The [] creates a count of 0 for a new tag, which is why this method is not
  // const.
  return capacity >= 0 && tagMembers_[groupingId] >= capacity;
}

MarketplaceServer::Answer MarketplaceServer::MemberGroup(const Request& request) {
  if (!UseSession(request)) return ToSignIn(request);
  std::string buyerId = Param(request.query, "buyerId");
  std::string groupingId = Param(request.query, "groupingId");
  bool tokenAccepted = TokenAccepted(Param(request.query, "_tb_token_"));
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    auto name = buyerNames_.find(buyerId);
    // Rules are kept by Wangwang ID, so the buyer ID is first turned back into the name; an
    // unknown ID gets the end iterator, as if no rule existed.
    auto rule = name == buyerNames_.end() ? options_.buyers.end() : options_.buyers.find(name->second);
    if (!tokenAccepted) {
      refusal = "参数不正确";
    } else if (name == buyerNames_.end()) {
      refusal = "会员不存在";
    } else if (!TagExists(options_.tags, groupingId)) {
      refusal = "标签不存在";
    } else if ((rule != options_.buyers.end() && rule->second.tagRefused) ||
               TagIsFull(groupingId)) {
      refusal = "标签人数已满";
    } else {
      // Raised under the same lock as the TagIsFull check, so two requests cannot both take the
      // last place.
      ++tagMembers_[groupingId];
    }
  }
  // An empty `refusal` stands for success. A refusal also goes out with status 200, so the client
  // has to read the page to tell the two apart.
  NoteAnswer(request, refusal.empty() ? "tagged" : refusal);
  return {200, "text/html; charset=utf-8", MemberGroupPage(refusal.empty(), refusal), {}};
}

}  // namespace marlowen::standin
