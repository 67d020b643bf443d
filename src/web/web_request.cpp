#include "web/web_request.h"

#include <memory>
#include <thread>

#include "platform/message_pump.h"
#include "platform/run_while_pumping.h"
#include "web/big5.h"
#include "web/exchange.h"
#include "web/exchange_threads.h"
#include "text/trim.h"

namespace marlowen {

// "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。"
const char* const TimeoutMessage =
    "\xb3\xac\xca\xb1\xb7\xb5\xbb\xd8\xa3\xac\xd6\xb8\xb6\xa8\xcd\xf8\xd5\xbe\xb2\xbb\xc4\xdc"
    "\xb7\xc3\xce\xca\xa3\xac\xbb\xf2\xd5\xdf\xc4\xe3\xb5\xc4\xcd\xf8\xc2\xe7\xb3\xf6\xcf\xd6"
    "\xce\xca\xcc\xe2\xa3\xac\xc4\xe3\xbf\xc9\xd2\xd4\xb0\xd1\xb2\xce\xca\xfd\xd6\xd0\xb5\xc4"
    "\xa3\xa2\xb3\xac\xca\xb1\xb7\xb5\xbb\xd8\xa3\xa2\xb5\xc4\xd6\xb5\xc9\xe8\xd6\xc3\xb3\xa4"
    "\xd2\xbb\xd0\xa9\xa1\xa3";

namespace {

// Shared between the call and its exchange thread, so the thread never touches the
// caller's memory: after a time-out the call has returned and only the thread holds it.
struct PendingExchange {
  WebExchange exchange;
  std::atomic<bool> abandon{false};
};

bool HasScheme(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

Bytes TimeoutResult() { return TextToBytes(TimeoutMessage); }

}  // namespace

Bytes WebRequest(const std::string& url, const WebRequestOptions& options) {
  if (options.complete != nullptr) *options.complete = false;
  if (options.status != nullptr) *options.status = 0;
  if (options.redirectTarget != nullptr) options.redirectTarget->clear();
  if (TrimLocalSpaces(url).empty()) return {};

  WebExchange request;
  request.url = HasScheme(url) ? url : "http://" + url;
  request.method = options.method == request_method::kPost ? "POST" : "GET";
  request.proxy = options.proxy.value_or("");
  request.headers = options.headers.value_or("");
  request.postData = options.postData.value_or(Bytes());
  request.cookies = options.cookies.value_or("");
  request.followRedirects = options.followRedirects.value_or(true);

  const auto start = SteadyClock::now();
  const std::int64_t limitMs =
      options.timeoutSeconds ? static_cast<std::int64_t>(*options.timeoutSeconds) * 1000 : 60000;
  const auto deadline = start + std::chrono::milliseconds(limitMs);
  // No deadline left: nothing would be waited for, so no request is started either.
  if (limitMs <= 0) return TimeoutResult();

  request.deadline = deadline;

  std::shared_ptr<PendingExchange> pending;
  WebExchange* answer = &request;
  if (ThreadMessagePump() == nullptr) {
    // Nothing to dispatch while waiting: the caller's own thread performs the exchange,
    // which spares a thread hand-over each way and costs what a bare request costs.
    RunWebExchange(request);
    if (request.timedOut || SteadyClock::now() >= deadline) {
      std::this_thread::sleep_until(deadline);
      return TimeoutResult();
    }
  } else {
    pending = std::make_shared<PendingExchange>();
    pending->exchange = std::move(request);
    answer = &pending->exchange;
    const PumpedWork work = RunWhilePumping(
        [pending](const std::function<void()>& done) {
          RunWebExchange(pending->exchange, &pending->abandon, [&done] {
            done();
            ExchangeAnswered();
          });
        },
        deadline, RunOnExchangeThread);
    if (work == PumpedWork::kNoThread) WaitDispatching(nullptr, deadline);
    const bool finished = work == PumpedWork::kDone;
    // curl's own timer may end the exchange a hair before our deadline: that is a time-out
    // too, and the call still returns at the deadline, dispatching until then.
    if (finished && pending->exchange.timedOut) WaitDispatching(nullptr, deadline);
    // An answer seen only at the deadline counts as late as well.
    if (!finished || pending->exchange.timedOut || SteadyClock::now() >= deadline) {
      pending->abandon = true;
      return TimeoutResult();
    }
  }

  if (options.responseHeaders != nullptr) *options.responseHeaders = answer->rawHeaders;
  if (options.responseCookies != nullptr) *options.responseCookies = answer->responseCookies;
  if (options.complete != nullptr) *options.complete = answer->complete;
  if (options.status != nullptr) *options.status = answer->status;
  if (options.redirectTarget != nullptr) *options.redirectTarget = answer->redirectTarget;
  switch (options.decode.value_or(answer_decoding::kNone)) {
    case answer_decoding::kUtf8ToLocal:
      return TextToBytes(Utf8ToLocal(BytesToText(answer->body)));
    case answer_decoding::kBig5ToSimplified:
      return TextToBytes(Big5ToSimplified(BytesToText(answer->body)));
    default:
      return std::move(answer->body);
  }
}

}  // namespace marlowen
