#pragma once

// A stand-in for the marketplace: one small HTTP server that answers everything the
// program asks of the marketplace (sign-in, member list, trade cards, member updates,
// member groups) and of the maker (notice page, status picture, contact, video and site
// pages). The demo runs it as a program; tests run it in-process on a free port and read
// the requests it received.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace marlowen::standin {

// How the member update answers one buyer.
enum class MemberUpdateAnswer {
  kAdded,
  kFailed,           // "添加会员信息失败"
  kWrongParameters,  // "参数不正确"
  kRestricted,       // "访问受限"
  kEmpty,            // an empty body
};

// How the stand-in spoils its answer on one path. The request is still carried out: the
// marketplace did the work, only its answer does not arrive as it was sent.
enum class AnswerFault {
  kNone,
  kTruncated,  // the full Content-Length is announced, part is sent, the connection closes
  kReset,      // as kTruncated, but the connection is reset (TCP RST)
  kGarbage,    // a whole answer of bytes without any of the markers
};

struct FaultRule {
  AnswerFault kind = AnswerFault::kNone;
  // kTruncated and kReset: the answer ends right after the first occurrence of this text;
  // when it is empty or absent, after half of the body.
  std::string cutAfter = {};
};

struct BuyerRule {
  bool unknown = false;  // the trade card holds no buyer ID
  // When not empty, the trade card's data-buyerId holds this text as it stands, whatever
  // it is: a card another party has tampered with.
  std::string cardBuyerId = {};
  MemberUpdateAnswer update = MemberUpdateAnswer::kAdded;
  bool tagRefused = false;
};

// What the maker's notice page says (UTF-8, bracketed entries).
struct NoticeOptions {
  std::string newestVersion = "1.7";
  std::string updateAddress = "http://127.0.0.1:24780/site";
  bool popup = true;
  std::string title = "Marlowen 演示";
  std::string content = "这是市场替身的公告：登录、导入旺旺、获取标签、开始添加。";
  std::string verbatim;  // when not empty: served as it is instead of the entries above
};

struct MarketplaceOptions {
  int latencyMs = 0;                 // added before every answer
  int rateLimitPerSecond = 0;        // member updates beyond this per second: "访问受限"; 0: no limit
  bool wrongToken = false;           // every token counts as wrong: "参数不正确", tag refused
  bool unknownBuyers = false;        // no trade card holds a buyer ID
  int tagCapacity = -1;              // members one tag accepts; -1: no limit
  std::map<std::string, int> tagCapacities;  // by grouping ID: members that tag accepts, over tagCapacity
  std::set<std::string> stalls;      // paths whose requests are never answered
  std::map<std::string, FaultRule> faults;  // by path: answers spoilt on the way
  std::size_t memberListFiller = 0;  // bytes of page put before the token on the member list
  std::string token;                 // the CRM token; empty: a random one
  std::string tags = "1001:老客户|1002:VIP会员|1003:新客户";  // the tt-data-label value, UTF-8
  std::map<std::string, BuyerRule> buyers;  // by Wangwang ID (UTF-8)
  NoticeOptions notice;
  std::string requestLogFile;        // when not empty: every request is appended here too
  // The sign-in sessions end after this many requests that used one (member list, member
  // update, member group); 0: never. Later requests are sent to the sign-in page.
  int sessionRequests = 0;
  // Where requests without a session are redirected; empty: this stand-in's own sign-in
  // page (over TLS when it serves TLS).
  std::string signInAddress;
  int updateStatus = 0;              // member updates answer with this HTTP status; 0: 200
  // Requests after the first this many (counted over every path) get no answer at all:
  // their connection is dropped, as when the marketplace goes away. 0: never.
  int dropAfterRequests = 0;
  // With dropAfterRequests: the drop lasts this long from the first request it drops, as
  // when the network comes back; later requests are answered again. 0: for good.
  int dropForMs = 0;
  std::string updateBody;            // when not empty: member updates answer this instead
  // Called on the serving thread with the path of every request before it is answered or
  // held, and the answer waits for it: a test holds answers until its side has done a step.
  std::function<void(const std::string& path)> beforeAnswer;
};

struct LoggedRequest {
  std::chrono::steady_clock::time_point time;
  std::string method;
  std::string target;  // path and query exactly as received
  // What was answered: for member updates "added", "failed", "wrong-parameters",
  // "restricted", "empty" or "given" (the knob's status and body); for member groups
  // "tagged" or the refusal; "signed-out" for either when sent to the sign-in page;
  // "dropped" for any request whose connection was dropped unanswered.
  std::string answer = {};
  AnswerFault fault = AnswerFault::kNone;  // how the answer was spoilt on the way
  bool signedIn = false;  // it carried the cookie of a live sign-in session
};

class MarketplaceServer {
 public:
  explicit MarketplaceServer(MarketplaceOptions options = {});
  ~MarketplaceServer();
  MarketplaceServer(const MarketplaceServer&) = delete;
  MarketplaceServer& operator=(const MarketplaceServer&) = delete;

  // Serves plain HTTP on host:port from a thread of its own; port 0 picks a free one.
  // False when the port cannot be bound.
  bool Start(const std::string& host = "127.0.0.1", int port = 0);
  // Serves the same pages over TLS with the given certificate and key.
  bool StartTls(const std::string& host, int port, const std::string& certPath,
                const std::string& keyPath);
  // Ends both servers; stalled and delayed answers are released first.
  void Stop();

  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  std::string Token() const;

  // Every sign-in session ends now, as when the seller's sign-in lapses.
  void EndSessions();
  // Changes the options while the server runs.
  void Configure(const std::function<void(MarketplaceOptions&)>& change);

  std::vector<LoggedRequest> RequestLog() const;
  // The targets of the logged requests whose path is `path`.
  std::vector<std::string> TargetsFor(const std::string& path) const;
  // The buyer ID the trade card gave this Wangwang ID (UTF-8); empty when none.
  std::string BuyerIdOf(const std::string& wangwangId) const;
  // Members put into a tag so far.
  int TagMembers(const std::string& groupingId) const;

  struct Servers;
  struct Request;
  struct Answer;

 private:
  void Register(httplib::Server& server);
  bool Listen(httplib::Server& server, const std::string& host, int port, int& boundPort);
  Answer Handle(const Request& request);
  Answer SignIn(const Request& request);
  Answer MemberList(const Request& request);
  Answer TradeCard(const Request& request);
  Answer MemberUpdate(const Request& request);
  Answer MemberGroup(const Request& request);
  bool HasSession(const Request& request) const;
  // Whether the request has a live session, counting it towards `sessionRequests`.
  bool UseSession(const Request& request);
  Answer ToSignIn(const Request& request);
  bool TokenAccepted(const std::string& token) const;
  // Whether the tag holds as many members as it accepts; call with `mutex_` held.
  bool TagIsFull(const std::string& groupingId);
  // Waits up to `duration`, or for good when it is negative; false once Stop began.
  bool Hold(std::chrono::milliseconds duration);
  std::size_t Log(const Request& request);
  void NoteAnswer(const Request& request, const std::string& answer);
  // Whether the request is past `dropAfterRequests`; noted in the log when it is.
  bool Dropped(const Request& request);

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  MarketplaceOptions options_;
  std::set<std::string> sessions_;
  std::map<std::string, std::string> buyerIds_;      // Wangwang ID (UTF-8) -> buyer ID
  std::map<std::string, std::string> buyerNames_;    // buyer ID -> Wangwang ID
  std::map<std::string, int> tagMembers_;
  std::vector<LoggedRequest> log_;
  int sessionUses_ = 0;
  std::int64_t rateWindow_ = 0;
  int rateCount_ = 0;
  std::optional<std::chrono::steady_clock::time_point> dropBegan_;

  std::unique_ptr<Servers> servers_;
  std::vector<std::thread> threads_;
  std::string host_;
  int port_ = 0;
  int tlsPort_ = 0;
};

// The name of the session cookie that the sign-in sets.
inline constexpr const char* kSessionCookie = "mkt_session";

}  // namespace marlowen::standin
