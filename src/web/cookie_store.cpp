/*
 * Keeps one cookie jar for the whole process behind a mutex. Cookies from outside go straight into
 * the jar, while those of an answer are stored first and then reported to the listeners, which
 * have a lock of their own. The jar's lock is released before any listener runs, so a listener may
 * itself read cookies or call Add.
 */
#include "web/cookie_store.h"

#include <map>
#include <mutex>

#include "web/cookie_jar.h"

namespace marlowen {

struct CookieStore::Impl {
  mutable std::mutex jarMutex;
  CookieJar jar;

  std::mutex listenersMutex;
  int nextListenerId = 0;
  std::map<int, std::function<void(const Cookie&)>> listeners;
};

CookieStore& CookieStore::Instance() {
  // Never destroyed: exchanges on threads of their own may still use it while the
  // process ends.
  static CookieStore* store = new CookieStore();
  return *store;
}

CookieStore::CookieStore() : impl_(new Impl) {}

CookieStore::~CookieStore() { delete impl_; }

namespace {

// Control characters would break the Cookie header the cookie is sent in.
bool FitsCookieLine(const Cookie& cookie) {
  for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path}) {
    // Unsigned, so UTF-8 bytes from 0x80 up pass; as negative chars they would fall below 0x20 and
    // be refused.
    for (const unsigned char c : *text) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return !cookie.name.empty() && !cookie.domain.empty();
}

}  // namespace

void CookieStore::Add(const Cookie& cookie) {
  if (!FitsCookieLine(cookie)) return;
  std::lock_guard lock(impl_->jarMutex);
  impl_->jar.Set(cookie, SecondsNow());
}

void CookieStore::StoreFromAnswer(const std::vector<Cookie>& cookies) {
  // Points into the caller's list, which outlives this call, so nothing is copied.
  std::vector<const Cookie*> stored;
  {
    std::lock_guard lock(impl_->jarMutex);
    const std::int64_t now = SecondsNow();
    for (const Cookie& cookie : cookies) {
      if (FitsCookieLine(cookie) && impl_->jar.Set(cookie, now)) stored.push_back(&cookie);
    }
  }
  // Held while the listeners run, so that none runs after RemoveListener has returned.
  std::lock_guard lock(impl_->listenersMutex);
  for (const Cookie* cookie : stored) {
    // A listener must not add or remove listeners: that would lock the same non-recursive mutex
    // again.
    for (const auto& [id, listener] : impl_->listeners) listener(*cookie);
  }
}

std::string CookieStore::CookieLine(const std::string& host, const std::string& path, bool secure) const {
  std::lock_guard lock(impl_->jarMutex);
  return impl_->jar.CookieLine(host, path, secure, SecondsNow());
}

CookieJar CookieStore::Copy() const {
  std::lock_guard lock(impl_->jarMutex);
  // The copy is made before the lock is released, so it is a consistent snapshot.
  return impl_->jar;
}

int CookieStore::AddListener(std::function<void(const Cookie&)> listener) {
  std::lock_guard lock(impl_->listenersMutex);
  // Ids only count up, so removing an old one twice cannot hit a newer listener.
  const int id = impl_->nextListenerId++;
  impl_->listeners.emplace(id, std::move(listener));
  return id;
}

void CookieStore::RemoveListener(int id) {
  std::lock_guard lock(impl_->listenersMutex);
  impl_->listeners.erase(id);
}

std::vector<Cookie> CookieStore::All() const {
  std::lock_guard lock(impl_->jarMutex);
  return impl_->jar.All(SecondsNow());
}

void CookieStore::Clear() {
  std::lock_guard lock(impl_->jarMutex);
  impl_->jar.Clear();
}

}  // namespace marlowen
