#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>

#include <curl/curl.h>

#include "web/web.h"

namespace marlowen {

namespace {

// curl's cookie-file line: domain, subdomains too, path, secure, expiry, name, value.
std::string ToStoreLine(const Cookie& cookie) {
  std::string line = cookie.httpOnly ? "#HttpOnly_" : "";
  line += (cookie.hostOnly ? "" : ".") + cookie.domain + "\t";
  line += cookie.hostOnly ? "FALSE\t" : "TRUE\t";
  line += cookie.path + "\t";
  line += cookie.secure ? "TRUE\t" : "FALSE\t";
  line += std::to_string(cookie.expires) + "\t" + cookie.name + "\t" + cookie.value;
  return line;
}

std::optional<Cookie> FromStoreLine(std::string line) {
  Cookie cookie;
  static const std::string httpOnly = "#HttpOnly_";
  if (line.starts_with(httpOnly)) {
    cookie.httpOnly = true;
    line.erase(0, httpOnly.size());
  }
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() == 6) fields.emplace_back();
  if (fields.size() != 7) return std::nullopt;
  cookie.domain = fields[0];
  if (!cookie.domain.empty() && cookie.domain[0] == '.') cookie.domain.erase(0, 1);
  cookie.hostOnly = fields[1] != "TRUE";
  cookie.path = fields[2];
  cookie.secure = fields[3] == "TRUE";
  cookie.expires = std::strtoll(fields[4].c_str(), nullptr, 10);
  cookie.name = fields[5];
  cookie.value = fields[6];
  return cookie;
}

bool FitsStoreLine(const Cookie& cookie) {
  for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path}) {
    for (const unsigned char c : *text) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return !cookie.name.empty() && !cookie.domain.empty();
}

}  // namespace

struct CookieStore::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

  // One easy handle for adding, listing and clearing; an easy handle is one thread's at a time.
  std::mutex editMutex;
  CURL* editor = nullptr;

  std::mutex listenersMutex;
  int nextListenerId = 0;
  std::map<int, std::function<void(const Cookie&)>> listeners;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].unlock();
  }
};

CookieStore& CookieStore::Instance() {
  // Never destroyed: detached exchanges may still be using the share handle while the
  // process ends.
  static CookieStore* store = new CookieStore();
  return *store;
}

CookieStore::CookieStore() : impl_(new Impl) {
  // Once, before any thread makes an easy handle.
  curl_global_init(CURL_GLOBAL_ALL);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  impl_->editor = curl_easy_init();
  // The share first, or the cookie list goes to a store of the handle's own.
  curl_easy_setopt(impl_->editor, CURLOPT_SHARE, impl_->share);
}

CookieStore::~CookieStore() {
  curl_easy_cleanup(impl_->editor);
  curl_share_cleanup(impl_->share);
  delete impl_;
}

void CookieStore::Add(const Cookie& cookie) {
  if (!FitsStoreLine(cookie)) return;
  std::lock_guard lock(impl_->editMutex);
  curl_easy_setopt(impl_->editor, CURLOPT_COOKIELIST, ToStoreLine(cookie).c_str());
}

int CookieStore::AddListener(std::function<void(const Cookie&)> listener) {
  std::lock_guard lock(impl_->listenersMutex);
  const int id = impl_->nextListenerId++;
  impl_->listeners.emplace(id, std::move(listener));
  return id;
}

void CookieStore::RemoveListener(int id) {
  std::lock_guard lock(impl_->listenersMutex);
  impl_->listeners.erase(id);
}

std::vector<Cookie> CookieStore::All() const {
  std::vector<Cookie> cookies;
  curl_slist* lines = nullptr;
  {
    std::lock_guard lock(impl_->editMutex);
    curl_easy_getinfo(impl_->editor, CURLINFO_COOKIELIST, &lines);
  }
  // The store drops an expired cookie only when it next picks cookies for a request.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (const curl_slist* line = lines; line != nullptr; line = line->next) {
    auto cookie = FromStoreLine(line->data);
    if (cookie && (cookie->expires == 0 || cookie->expires > now)) cookies.push_back(std::move(*cookie));
  }
  curl_slist_free_all(lines);
  return cookies;
}

void CookieStore::Clear() {
  std::lock_guard lock(impl_->editMutex);
  curl_easy_setopt(impl_->editor, CURLOPT_COOKIELIST, "ALL");
}

void* CookieStore::ShareHandle() { return impl_->share; }

void CookieStore::NotifyStored(const Cookie& cookie) {
  // Held while the listeners run, so that none runs after RemoveListener has returned.
  std::lock_guard lock(impl_->listenersMutex);
  for (const auto& [id, listener] : impl_->listeners) listener(cookie);
}

}  // namespace marlowen
