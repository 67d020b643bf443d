#pragma once

// The stand-in's pages and answers. Only the markers the program reads matter; the rest is
// there so that a person trying the demo sees something sensible.

#include <string>

#include "marketplace.h"

namespace marlowen::standin {

std::string LoginPage(const std::string& message);
std::string SignedInPage(const std::string& loginName);
// The member list with its token and tag list; without a session only a sign-in hint.
std::string MemberListPage(bool signedIn, const std::string& token, const std::string& tags);
// `localName` is the Wangwang ID as the query gave it (GBK); the page is GBK too.
std::string TradeCardPage(const std::string& localName, const std::string& buyerId);
std::string MemberUpdateBody(MemberUpdateAnswer answer);
std::string MemberGroupPage(bool added, const std::string& reason);
std::string NoticePage(const NoticeOptions& notice);
std::string StatusPicture();
std::string PlainPage(const std::string& title, const std::string& text);

std::string HtmlEscape(const std::string& text);
// Every byte outside the unreserved set as "%" and two upper-case hex digits.
std::string PercentEncode(const std::string& bytes);
std::string PercentDecode(const std::string& text);
std::string GbkToUtf8(const std::string& gbk);

}  // namespace marlowen::standin
