#include "web/web_request.h"

#include <memory>
#include <thread>

#include "platform/message_pump.h"
#include "platform/run_while_pumping.h"
#include "web/big5.h"
#include "web/exchange.h"
#include "web/exchange_threads.h"
#include "text/code_page.h"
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

RequestMethod RequestMethodOf(int method) { return method == 1 ? RequestMethod::kPost : RequestMethod::kGet; }

AnswerDecoding AnswerDecodingOf(int decode) {
  switch (decode) {
    case 1: return AnswerDecoding::kUtf8ToLocal;
    case 2: return AnswerDecoding::kBig5ToSimplified;
    default: return AnswerDecoding::kNone;
  }
}

namespace {

Bytes Decoded(Bytes body, AnswerDecoding decode) {
  switch (decode) {
    case AnswerDecoding::kUtf8ToLocal: return TextToBytes(Utf8ToLocal(BytesToText(body)));
    case AnswerDecoding::kBig5ToSimplified: return TextToBytes(Big5ToSimplified(BytesToText(body)));
    case AnswerDecoding::kNone: break;
  }
  return body;
}

// Runs the exchange and waits for it until the deadline: on a thread of its own while the
// caller's messages keep flowing, or on the caller's thread where it has none. Null on a
// time-out.
std::shared_ptr<PendingExchange> Exchanged(WebExchange request) {
  const auto deadline = request.deadline;
  auto pending = std::make_shared<PendingExchange>();
  pending->exchange = std::move(request);
  if (ThreadMessagePump() == nullptr) {
    // Nothing to dispatch while waiting: the caller's own thread performs the exchange,
    // which spares a thread hand-over each way and costs what a bare request costs.
    RunWebExchange(pending->exchange);
    if (pending->exchange.timedOut || SteadyClock::now() >= deadline) {
      std::this_thread::sleep_until(deadline);
      return nullptr;
    }
    return pending;
  }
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
    return nullptr;
  }
  return pending;
}

}  // namespace

WebAnswer RequestWeb(const std::string& url, const WebCall& call) {
  WebAnswer answer;
  if (TrimLocalSpaces(url).empty()) return answer;

  WebExchange request;
  request.url = HasScheme(url) ? url : "http://" + url;
  request.method = call.method == RequestMethod::kPost ? "POST" : "GET";
  request.proxy = call.proxy;
  request.headers = call.headers;
  request.postData = call.postData;
  request.cookies = call.cookies;
  request.followRedirects = call.followRedirects;

  const std::int64_t limitMs = static_cast<std::int64_t>(call.timeoutSeconds) * 1000;
  // No deadline left: nothing would be waited for, so no request is started either.
  if (limitMs <= 0) {
    answer.body = TimeoutResult();
    return answer;
  }
  request.deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);

  const std::shared_ptr<PendingExchange> pending = Exchanged(std::move(request));
  if (pending == nullptr) {
    answer.body = TimeoutResult();
    return answer;
  }
  WebExchange& exchanged = pending->exchange;
  answer.exchanged = true;
  answer.headers = std::move(exchanged.rawHeaders);
  answer.cookies = std::move(exchanged.responseCookies);
  answer.complete = exchanged.complete;
  answer.status = exchanged.status;
  answer.redirectTarget = std::move(exchanged.redirectTarget);
  answer.body = Decoded(std::move(exchanged.body), call.decode);
  return answer;
}

Bytes WebRequest(const std::string& url, const WebRequestOptions& options) {
  WebCall call;
  call.method = RequestMethodOf(options.method.value_or(0));
  call.proxy = options.proxy.value_or("");
  call.headers = options.headers.value_or("");
  call.postData = options.postData.value_or(Bytes());
  call.cookies = options.cookies.value_or("");
  call.timeoutSeconds = options.timeoutSeconds.value_or(60);
  call.decode = AnswerDecodingOf(options.decode.value_or(0));
  call.followRedirects = options.followRedirects.value_or(true);
  WebAnswer answer = RequestWeb(url, call);
  if (options.complete != nullptr) *options.complete = answer.complete;
  if (options.status != nullptr) *options.status = answer.status;
  if (options.redirectTarget != nullptr) *options.redirectTarget = std::move(answer.redirectTarget);
  if (answer.exchanged) {
    if (options.responseHeaders != nullptr) *options.responseHeaders = std::move(answer.headers);
    if (options.responseCookies != nullptr) *options.responseCookies = std::move(answer.cookies);
  }
  return std::move(answer.body);
}

}  // namespace marlowen
