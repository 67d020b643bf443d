#pragma once

// What the stand-in's request log says the program asked of it.

#include <set>
#include <string>
#include <vector>

#include "marketplace.h"
#include "pages.h"

namespace marlowen::test {

// The value of `name` in a logged request's query, as it was sent.
inline std::string QueryValue(const std::string& target, const std::string& name) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return {};
  const std::string query = "&" + target.substr(question + 1);
  const std::size_t at = query.find("&" + name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 2;
  return query.substr(from, query.find('&', from) - from);
}

// Buyers (UTF-8) whose member update the stand-in was asked for, from `from` on.
inline std::multiset<std::string> UpdatesAsked(standin::MarketplaceServer& market, std::size_t from) {
  std::multiset<std::string> asked;
  const std::vector<standin::LoggedRequest> log = market.RequestLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    const std::string& target = log[i].target;
    if (target.rfind("/wangwang/updateMemberInfo.do?", 0) != 0) continue;
    const std::size_t at = target.find("&name=") + 6;
    asked.insert(standin::PercentDecode(target.substr(at, target.find('&', at) - at)));
  }
  return asked;
}

}  // namespace marlowen::test
