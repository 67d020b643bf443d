#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "notice/notice.h"
#include "web/exchange.h"

namespace marlowen {

namespace {

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr long kMaxRedirects = 10;

// The one handle of the process. It carries no cookie engine: the maker's host and the
// picture host never see the seller's marketplace session.
class FetchHandle {
 public:
  ~FetchHandle() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }

  // Prepares the handle for one transfer; null when curl cannot give us one.
  CURL* Acquire() {
    if (handle_ == nullptr) handle_ = curl_easy_init();
    if (handle_ != nullptr) curl_easy_reset(handle_);
    return handle_;
  }

  std::mutex mutex;

 private:
  CURL* handle_ = nullptr;
};

FetchHandle& Handle() {
  static FetchHandle handle;
  return handle;
}

// Stops the transfer at the answer bound, or when memory runs out, keeping what fits: no
// exception may unwind through curl.
size_t Collect(char* data, size_t size, size_t count, void* target) noexcept {
  auto* bytes = static_cast<Bytes*>(target);
  const std::size_t length = size * count;
  try {
    const std::size_t room = MaxAnswerBytes - bytes->size();
    bytes->insert(bytes->end(), data, data + std::min(length, room));
    return length <= room ? length : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

Bytes FetchUrlBytes(const std::string& url, std::chrono::milliseconds deadline) {
  Bytes body;
  if (!IsWebAddress(url)) return body;

  FetchHandle& fetch = Handle();
  std::lock_guard lock(fetch.mutex);
  CURL* curl = fetch.Acquire();
  if (curl == nullptr) return body;

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  // Always from the server, never from a cache on the way.
  headers = curl_slist_append(headers, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  // The status is not looked at, and a transfer that breaks off keeps what it delivered.
  curl_easy_perform(curl);

  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return body;
}

}  // namespace marlowen
