#pragma once

#include <gtest/gtest.h>

#include <string>

#include "text/bytes.h"
#include "web/web_request.h"

namespace marlowen::test {

// Signs in at the marketplace stand-in on `host` as its login form does, so the session
// cookie lands in the process-wide cookie store and every request after runs as the seller.
inline ::testing::AssertionResult SignInAt(const std::string& host) {
  const WebCall call{.method = RequestMethod::kPost, .postData = TextToBytes("loginName=seller&password=x")};
  const std::string page = BytesToText(RequestWeb("http://" + host + "/member/login.jhtml", call).body);
  if (page.find("登录成功") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the stand-in did not sign in: " << page;
}

}  // namespace marlowen::test
