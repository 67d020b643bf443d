#include "web/exchange.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "text/ascii_case.h"
#include "text/find_text.h"
#include "text/trim.h"
#include "web/cookie_jar.h"
#include "web/cookie_store.h"
#include "web/parsed_url.h"
#include "web/request_headers.h"
#include "web/response_cookies.h"
#include "web/url_helpers.h"

namespace marlowen {

namespace {

struct Transfer {
  Bytes body;
  std::string rawHeaders;
  bool headersComplete = false;
  std::size_t answerBytes = 0;  // header lines and body bytes taken so far
  bool cut = false;             // over the bound, or no memory left for what came
  const std::atomic<bool>* abandon = nullptr;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();

  // Counts `size` more bytes of the answer; false once the answer is over the bound.
  bool Take(std::size_t size) {
    if (size > MaxAnswerBytes - answerBytes) {
      cut = true;
      return false;
    }
    answerBytes += size;
    return true;
  }
};

// curl's callbacks are C: an exception must never unwind through them, so each catches
// everything (a full memory above all) and ends the transfer instead.

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    const std::size_t room = MaxAnswerBytes - transfer.answerBytes;
    if (!transfer.Take(length)) {
      // What fits is kept, so the caller sees the answer up to the bound.
      transfer.body.insert(transfer.body.end(), data, data + room);
      transfer.answerBytes = MaxAnswerBytes;
      return 0;
    }
    transfer.body.insert(transfer.body.end(), data, data + length);
    return length;
  } catch (...) {
    transfer.cut = true;
    return 0;
  }
}

// Keeps only the last answer's header block: a redirect or an interim answer starts again
// at its status line, and trailers after the empty line are not headers of the answer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.Take(length)) return 0;
  try {
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {
      transfer.rawHeaders.clear();
      transfer.headersComplete = false;
    }
    if (transfer.headersComplete) return length;
    transfer.rawHeaders += line + "\r\n";
    if (line.empty()) transfer.headersComplete = true;
    return length;
  } catch (...) {
    transfer.cut = true;
    return 0;
  }
}

// curl calls this at least once a second, also while nothing arrives, so an abandoned
// exchange ends soon after it was told to.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.abandon != nullptr && transfer.abandon->load()) return 1;
  return SteadyClock::now() >= transfer.deadline ? 1 : 0;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The stored cookies, when there are any, go first: a blank "Cookie:" line of the caller
// further down only tells curl to add no Cookie line of its own.
HeaderList ToHeaderList(const std::string& storedCookies, const std::string& headers, bool post,
                        bool postEmpty) {
  curl_slist* list = nullptr;
  if (!storedCookies.empty()) list = curl_slist_append(list, ("Cookie: " + storedCookies).c_str());
  for (std::size_t begin = 0; begin < headers.size();) {
    auto end = headers.find("\r\n", begin);
    if (end == std::string::npos) end = headers.size();
    if (end > begin) list = curl_slist_append(list, headers.substr(begin, end - begin).c_str());
    begin = end + 2;
  }
  // The completed header text is the whole story: curl adds none of its own defaults.
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  if (post) list = curl_slist_append(list, "Content-Type:");
  if (postEmpty) list = curl_slist_append(list, "Content-Length:");
  return HeaderList(list, &curl_slist_free_all);
}

// Runs `answered` once: when told to, or at the latest when the exchange ends.
class AnswerOnce {
 public:
  explicit AnswerOnce(const std::function<void()>& answered) : answered_(answered) {}
  ~AnswerOnce() { operator()(); }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  void operator()() {
    if (told_) return;
    told_ = true;
    if (answered_) answered_();
  }

 private:
  const std::function<void()>& answered_;
  bool told_ = false;
};

// One request of a redirect chain: where it goes, and what the cookie rules need of it.
struct RedirectStep {
  std::string url;
  std::string origin;  // scheme, host and port
  std::string host;    // lower case
  std::string path;    // path and query
  bool secure = false;
  bool post = false;
};

// The next step of a redirect, from the address curl worked out of the Location line.
std::optional<RedirectStep> NextRedirectStep(const std::string& location, const RedirectStep& from, long status) {
  std::optional<ParsedUrl> url = ParseUrl(location);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  RedirectStep step;
  step.url = std::move(url->url);
  step.host = std::move(url->host);
  step.origin = url->scheme + "://" + step.host + ":" + std::to_string(url->port);
  step.path = std::move(url->pathAndQuery);
  step.secure = url->scheme == "https";
  // As curl and browsers do: a POST answered with 301, 302 or 303 goes on as a GET.
  step.post = from.post && (status == 307 || status == 308);
  return step;
}

bool IsFollowedRedirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int MaxRedirects = 20;

// A caller that waits for the exchange to return keeps one easy handle for its thread:
// making and freeing a handle costs as much again as our whole layer does per request.
// Whoever is told early instead gets a handle of its own, closed after telling.
class ThreadHandle {
 public:
  // The thread's handle, reset, or null while an exchange of this thread holds it.
  CURL* Take() {
    Kept& kept = ThreadKept();
    if (kept.busy) return nullptr;
    if (kept.handle == nullptr) {
      kept.handle = curl_easy_init();
    } else {
      curl_easy_reset(kept.handle);
    }
    kept.busy = kept.handle != nullptr;
    taken_ = kept.busy;
    return kept.handle;
  }
  ~ThreadHandle() {
    if (taken_) ThreadKept().busy = false;
  }

 private:
  struct Kept {
    CURL* handle = nullptr;
    bool busy = false;
    ~Kept() {
      if (handle != nullptr) curl_easy_cleanup(handle);
    }
  };
  static Kept& ThreadKept() {
    thread_local Kept kept;
    return kept;
  }
  bool taken_ = false;
};


// The handle an exchange runs on: the thread's own when the caller waits for the return,
// else one made for the exchange and let go after it.
class ExchangeHandle {
 public:
  explicit ExchangeHandle(bool waited) : own_(nullptr, &curl_easy_cleanup) {
    handle_ = waited ? thread_.Take() : nullptr;
    if (handle_ != nullptr) {
      // Nothing of one exchange may reach the next: no connection is kept for it.
      curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
    } else {
      own_.reset(curl_easy_init());
      handle_ = own_.get();
    }
  }
  CURL* get() const { return handle_; }

 private:
  ThreadHandle thread_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> own_;
  CURL* handle_ = nullptr;
};

bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return ready;
}

// What every transfer does alike: the answer goes into `transfer` up to the bound, the
// deadline and an abandon end it, and no signal is raised. False when the deadline has
// passed already.
bool PrepareTransfer(CURL* e, Transfer& transfer) {
  // curl's own time-out keeps the deadline also where it waits without calling back (a
  // name that takes long to resolve); the progress callback covers the rest.
  if (transfer.deadline != SteadyClock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  return true;
}

// The first request of the chain, from the caller's address as the exchange reads it.
RedirectStep FirstStep(const WebExchange& exchange) {
  RedirectStep step;
  step.secure = CountsAsSecure(exchange.url);
  step.host = UrlHost(exchange.url);
  step.path = UrlPath(exchange.url);
  const int port = step.secure ? 443 : UrlPort(exchange.url);
  step.origin = std::string(step.secure ? "https://" : "http://") + step.host + ":" + std::to_string(port);
  step.url = step.origin + step.path;
  step.post = exchange.method == "POST";
  return step;
}

// The options of the marketplace exchange that hold for every request of its chain.
void SetExchangeOptions(CURL* e, Transfer& transfer, const std::string& proxy, const std::string& agent) {
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
}

// Sets up one request of the chain; the header list must live until it is performed.
HeaderList SetStepRequest(CURL* e, const WebExchange& exchange, const RedirectStep& step, bool sameOrigin,
                          const std::string& storedCookies) {
  // The caller's own cookie text goes only where it was meant to go, as curl would do.
  const std::string headers =
      CompleteRequestHeaders(exchange.headers, exchange.url, step.post, step.post ? exchange.postData.size() : 0,
                             sameOrigin ? exchange.cookies : std::string());
  HeaderList headerList = ToHeaderList(storedCookies, headers, step.post, step.post && exchange.postData.empty());
  curl_easy_setopt(e, CURLOPT_URL, step.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  if (step.post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.postData.size()));
    static const char nothing[] = "";
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     exchange.postData.empty() ? nothing : reinterpret_cast<const char*>(exchange.postData.data()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  return headerList;
}

// The cookies the chain has gathered: those of its answers, kept until the exchange has
// completed, and the copy of the store its later requests are sent with.
struct ChainCookies {
  std::vector<Cookie> answered;
  std::optional<CookieJar> jar;

  std::string CookieLine(const CookieStore& store, const RedirectStep& step) const {
    return jar ? jar->CookieLine(step.host, step.path, step.secure, SecondsNow())
               : store.CookieLine(step.host, step.path, step.secure);
  }
  // The answer's cookies go with the chain's next request, when there is one to send them.
  void Take(std::vector<Cookie> cookies, const CookieStore& store, bool sendOn) {
    if (sendOn) {
      if (!jar) jar = store.Copy();
      const std::int64_t now = SecondsNow();
      for (const Cookie& cookie : cookies) jar->Set(cookie, now);
    }
    for (Cookie& cookie : cookies) AppendBounded(answered, std::move(cookie));
  }
};

// The next step of the chain after an answer, when there is one to follow; a chain longer
// than it may be makes the answer incomplete.
std::optional<RedirectStep> FollowedStep(const WebExchange& exchange, const RedirectStep& step, long status,
                                         int redirects, bool& complete) {
  if (!complete || !exchange.followRedirects || !IsFollowedRedirect(status)) return std::nullopt;
  std::optional<RedirectStep> next = NextRedirectStep(exchange.redirectTarget, step, status);
  if (next && redirects == MaxRedirects) {
    complete = false;
    return std::nullopt;
  }
  return next;
}

}  // namespace

bool CountsAsSecure(const std::string& url) {
  return ContainsText(url, "https://", true);
}

void RunWebExchange(WebExchange& exchange, const std::atomic<bool>* abandon,
                    const std::function<void()>& answered) {
  // Before the handles, so that on an early return it runs after they are let go.
  AnswerOnce answer(answered);
  if (!CurlReady()) return;
  CookieStore& store = CookieStore::Instance();
  const bool ownCookies = !TrimLocalSpaces(exchange.cookies).empty();
  RedirectStep step = FirstStep(exchange);
  const std::string firstOrigin = step.origin;

  const ExchangeHandle handle(!answered);
  CURL* e = handle.get();
  if (e == nullptr) return;
  Transfer transfer;
  transfer.abandon = abandon;
  transfer.deadline = exchange.deadline;
  if (!PrepareTransfer(e, transfer)) {
    exchange.timedOut = true;
    return;
  }
  // Empty means direct, also when the environment names a proxy.
  const std::string proxy = exchange.proxy.empty() ? "" : "http://" + exchange.proxy;
  const std::string agent = RequestAgent(exchange.headers);
  SetExchangeOptions(e, transfer, proxy, agent);

  // Redirects are followed here rather than by curl, so that each answer's cookies are
  // judged against the host that actually sent them, and none is stored before the
  // exchange has completed: until then they only go with the chain's later requests.
  ChainCookies chain;
  std::string cookieText;
  bool complete = false;
  for (int redirects = 0;; ++redirects) {
    const HeaderList headerList = SetStepRequest(e, exchange, step, step.origin == firstOrigin,
                                                 ownCookies ? std::string() : chain.CookieLine(store, step));
    transfer.body.clear();
    transfer.rawHeaders.clear();
    transfer.headersComplete = false;

    // A failed or cut-off transfer keeps whatever had arrived. curl takes a connection that
    // ends inside the header block as a finished answer, so the block's end is checked too.
    const CURLcode result = curl_easy_perform(e);
    complete = result == CURLE_OK && transfer.headersComplete && !transfer.cut;
    if (abandon != nullptr && abandon->load()) return;
    if (!complete && (result == CURLE_OPERATION_TIMEDOUT || SteadyClock::now() >= exchange.deadline)) {
      exchange.timedOut = true;
      return;
    }

    ResponseCookies cookies =
        ReadResponseCookies(transfer.rawHeaders, step.host, step.path, step.secure, SecondsNow());
    cookieText = std::move(cookies.cookieText);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // curl resolves the Location line against the address asked for, also when the
    // redirect is not followed.
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    exchange.status = static_cast<int>(status);
    exchange.redirectTarget = location != nullptr ? location : "";
    std::optional<RedirectStep> next = FollowedStep(exchange, step, status, redirects, complete);
    chain.Take(std::move(cookies.cookies), store, next && !ownCookies);
    if (!next) break;
    step = std::move(*next);
  }

  if (complete) {
    KeepNewest(chain.answered);
    store.StoreFromAnswer(chain.answered);
  }
  exchange.body = std::move(transfer.body);
  exchange.responseCookies = std::move(cookieText);
  exchange.rawHeaders = std::move(transfer.rawHeaders);
  exchange.complete = complete;
  // Closing the connection and letting go of the handle take as long as waking the caller
  // does, so the caller is told first and both happen at once.
  answer();
}

Bytes RunPlainFetch(const PlainFetch& fetch) {
  if (!CurlReady()) return {};
  const ExchangeHandle handle(true);
  CURL* e = handle.get();
  if (e == nullptr) return {};
  Transfer transfer;
  transfer.deadline = fetch.deadline;
  if (!PrepareTransfer(e, transfer)) return {};

  curl_slist* list = nullptr;
  for (const std::string& line : fetch.headers) list = curl_slist_append(list, line.c_str());
  const HeaderList headers(list, &curl_slist_free_all);
  curl_easy_setopt(e, CURLOPT_URL, fetch.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, fetch.agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, fetch.maxRedirects);

  // The status is not looked at, and a transfer that breaks off keeps what it delivered.
  curl_easy_perform(e);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  return std::move(transfer.body);
}

}  // namespace marlowen
