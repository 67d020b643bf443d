/*
 * Builds the text of the marketplace's answers: HTML pages, a JSONP reply, a notice and a picture,
 * each returned whole as a string. Most pages hand a title and a finished body to Page, which adds
 * the shared head and closes the document; the trade card and the notice write their own documents
 * instead. Page does not escape the body, so the builders run free text through HtmlEscape before
 * joining it in. The percent and GBK helpers work on raw bytes. No state is kept between calls, so
 * the functions can be called in any order.
 */
#include "pages.h"

#include <iconv.h>

namespace marlowen::standin {

namespace {

constexpr const char* kPageHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%TITLE%</title><style>"
    "body{margin:0;font-family:'WenQuanYi Micro Hei',sans-serif;background:#f4f4f4;color:#333}"
    ".panel{background:#fff;border:1px solid #ddd;padding:16px;margin:16px}"
    "</style></head><body>";

// The title is put in before the body is appended, so a "%TITLE%" inside the body stays as it is.
// The title must arrive unescaped, since it is escaped here, while the body is taken as ready
// markup.
std::string Page(const std::string& title, const std::string& body) {
  std::string head = kPageHead;
  // The 7 is the length of "%TITLE%". The marker has to stay in kPageHead: without it find gives
  // npos and replace throws.
  head.replace(head.find("%TITLE%"), 7, HtmlEscape(title));
  return head + body + "</body></html>";
}

// The program shows the login page in a 1193 x 416 view clipped to the area
// x 648..1104, y 113..377, so the form has to sit exactly there.
constexpr const char* kLoginStyle =
    "<style>html,body{width:1193px;height:416px;overflow:hidden}"
    "#login{position:absolute;left:648px;top:113px;width:456px;height:264px;box-sizing:border-box;"
    "background:#fff;border:1px solid #f40;padding:18px 40px}"
    "#login h2{margin:0 0 12px;color:#f40;font-size:18px}"
    "#login input{display:block;width:100%;box-sizing:border-box;margin:6px 0 10px;padding:6px;font-size:14px}"
    "#login button{width:100%;padding:8px;background:#f40;color:#fff;border:0;font-size:15px}"
    ".msg{color:#c00;font-size:12px;height:14px}</style>";

// Takes an unsigned char so that bytes from 0x80 up stay positive and both halves index within the
// 16 digits. For example 0x2F gives '%', '2' (0x2F >> 4) and 'F' (0x2F & 15).
std::string HexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {'%', kDigits[byte >> 4], kDigits[byte & 15]};
}

// Gives 0 to 15 for a digit in either case and -1 for anything else; PercentDecode relies on the
// -1 to recognise a "%" that starts no escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A 64 x 20 picture: a green dot and the word "online".
constexpr unsigned char kOnlineGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x40, 0x00, 0x14, 0x00, 0xf5, 0x3c, 0x00, 0x27, 0x27, 0x27,
    0x38, 0x38, 0x38, 0x3d, 0x3d, 0x3d, 0x42, 0x42, 0x42, 0x43, 0x43, 0x43, 0x44, 0x44, 0x44, 0x45,
    0x45, 0x45, 0x46, 0x46, 0x46, 0x47, 0x47, 0x47, 0x48, 0x48, 0x48, 0x4a, 0x4a, 0x4a, 0x4b, 0x4b,
    0x4b, 0x4c, 0x4c, 0x4c, 0x50, 0x50, 0x50, 0x51, 0x51, 0x51, 0x53, 0x53, 0x53, 0x59, 0x59, 0x59,
    0x62, 0x62, 0x62, 0x67, 0x67, 0x67, 0x72, 0x72, 0x72, 0x7b, 0x7b, 0x7b, 0x23, 0xa0, 0x23, 0x46,
    0xaf, 0x46, 0x80, 0x80, 0x80, 0x83, 0x83, 0x83, 0x84, 0x84, 0x84, 0x8a, 0x8a, 0x8a, 0x8e, 0x8e,
    0x8e, 0x8f, 0x8f, 0x8f, 0x91, 0x91, 0x91, 0x94, 0x94, 0x94, 0x97, 0x97, 0x97, 0x9f, 0x9f, 0x9f,
    0xa1, 0xa1, 0xa1, 0xa3, 0xa3, 0xa3, 0xa5, 0xa5, 0xa5, 0xa7, 0xa7, 0xa7, 0xa9, 0xa9, 0xa9, 0xab,
    0xab, 0xab, 0xac, 0xac, 0xac, 0xb3, 0xb3, 0xb3, 0xb6, 0xb6, 0xb6, 0xbb, 0xbb, 0xbb, 0x9b, 0xd4,
    0x9b, 0xb1, 0xdd, 0xb1, 0xc4, 0xc4, 0xc4, 0xc5, 0xc5, 0xc5, 0xc8, 0xc8, 0xc8, 0xd4, 0xd4, 0xd4,
    0xdd, 0xdd, 0xdd, 0xe1, 0xe1, 0xe1, 0xe2, 0xe2, 0xe2, 0xe3, 0xe3, 0xe3, 0xea, 0xea, 0xea, 0xec,
    0xf7, 0xec, 0xf1, 0xf1, 0xf1, 0xf2, 0xf2, 0xf2, 0xf8, 0xf8, 0xf8, 0xf9, 0xf9, 0xf9, 0xfc, 0xfc,
    0xfc, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x14, 0x00, 0x00, 0x06,
    0xe1, 0x40, 0x9e, 0x70, 0x48, 0x2c, 0x1a, 0x8f, 0xc8, 0xa4, 0x72, 0xc9, 0x6c, 0x3a, 0x9f, 0xd0,
    0xa8, 0x74, 0x4a, 0xad, 0x5a, 0x93, 0xb6, 0x95, 0xa5, 0x62, 0x59, 0xd9, 0xae, 0xe0, 0x24, 0xab,
    0x42, 0x2e, 0x57, 0x58, 0xe1, 0xf4, 0x70, 0x6c, 0x36, 0xa3, 0x9f, 0xb7, 0x03, 0x2f, 0xae, 0x26,
    0xda, 0xda, 0xf8, 0xaf, 0xf3, 0x46, 0xe0, 0xe5, 0x60, 0x75, 0x43, 0x2b, 0x78, 0x6d, 0x2b, 0x44,
    0x23, 0x0b, 0x0b, 0x1d, 0x3c, 0x35, 0x07, 0x17, 0x12, 0x11, 0x39, 0x7c, 0x73, 0x72, 0x8d, 0x8f,
    0x91, 0x3c, 0x29, 0x0f, 0x0c, 0x13, 0x39, 0x52, 0x5b, 0x84, 0x65, 0x16, 0x43, 0x31, 0x04, 0x37,
    0x39, 0x0f, 0x2d, 0x35, 0x00, 0x34, 0x3c, 0x17, 0x28, 0x93, 0x93, 0xab, 0xad, 0xaf, 0x34, 0x10,
    0x9e, 0x1b, 0x22, 0x52, 0xa1, 0x6d, 0x43, 0x25, 0x19, 0x42, 0x20, 0x1b, 0x8d, 0x42, 0x22, 0x1f,
    0xb1, 0x7d, 0xc4, 0x3c, 0xc6, 0x27, 0x02, 0x10, 0x10, 0x0c, 0x1a, 0x9f, 0xbc, 0x64, 0xa3, 0x42,
    0xbf, 0xc1, 0xc3, 0x0b, 0x42, 0x23, 0x1e, 0xb1, 0x95, 0xdb, 0x3c, 0x23, 0x1f, 0x25, 0x14, 0x56,
    0x83, 0xd4, 0x86, 0x42, 0xa5, 0xa7, 0xa9, 0x35, 0xe1, 0xdd, 0xc8, 0x8c, 0xf0, 0x1f, 0x34, 0x01,
    0xad, 0x37, 0xad, 0x51, 0x77, 0xd4, 0x7a, 0xdc, 0x07, 0x07, 0x16, 0xbd, 0xe3, 0xe6, 0x4d, 0x8e,
    0x2c, 0x78, 0x8b, 0x54, 0x00, 0x5c, 0xd0, 0x62, 0x0a, 0x1b, 0x42, 0x6f, 0x02, 0x5d, 0x79, 0xe8,
    0x46, 0x62, 0x9a, 0x2c, 0x5b, 0xba, 0xf8, 0xb3, 0xc8, 0xb1, 0xa3, 0xc7, 0x8f, 0x20, 0x43, 0x0a,
    0x09, 0x02, 0x00, 0x3b,
};

}  // namespace

// Works byte by byte, which also holds for GBK text: the second byte of a two-byte GBK character
// is 0x40 or higher, while the four characters replaced here all lie below that. Single quotes
// pass through, so the result fits element text and double-quoted attributes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PercentEncode(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Explicit ASCII ranges keep the result independent of the locale, so each byte of a
    // multi-byte character is encoded on its own.
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += HexByte(c);
    }
  }
  return out;
}

// Reverses PercentEncode and also reads "+" as a space, as form data has it. A real plus sign
// survives the round trip because PercentEncode writes it as "%2B". A "%" without two hex digits
// after it is kept literally, so malformed input is passed on rather than rejected.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist before they are read: in "%41" i is 0 and 0 + 2 < 3 holds, giving 4 *
    // 16 + 1 = 65, "A". In "%4" the test fails and the "%" is copied.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without a converter the input comes back unchanged. Bytes that do not convert are copied
// through, so the result is valid UTF-8 only when the input was valid GBK.
std::string GbkToUtf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  // Two GBK bytes become at most three UTF-8 bytes and a copied byte stays one, so twice the input
  // is enough: ten bytes holding five Chinese characters need 15 of the 24 reserved.
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    // On failure iconv leaves the pointers and counts at the offending byte, with everything
    // before it already converted. The next round therefore resumes after that byte, and the loop
    // ends because each failure uses up one. A character cut off at the end of the input takes the
    // same path.
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    // An invalid byte: keep it as it is and go on after it.
    if (outLeft == 0) break;
    *outPtr++ = *in++;
    --outLeft;
    --inLeft;
  }
  iconv_close(cd);
  // outLeft is the unused tail, so this trims the buffer to what was written; empty input gives an
  // empty string.
  out.resize(out.size() - outLeft);
  return out;
}

// The box from kLoginStyle fills the visible area exactly: 648 + 456 = 1104 and 113 + 264 = 377,
// with padding and border counted inside. The message line has a fixed height, so an empty message
// does not move the button.
std::string LoginPage(const std::string& message) {
  return Page("登录", std::string(kLoginStyle) +
                          "<div id=\"login\"><h2>市场替身 · 卖家登录</h2>"
                          "<form method=\"post\" action=\"/member/login.jhtml\">"
                          "<input name=\"loginName\" placeholder=\"会员名\" autocomplete=\"off\">"
                          "<input name=\"password\" type=\"password\" placeholder=\"密码（任意）\">"
                          "<div class=\"msg\">" + HtmlEscape(message) + "</div>"
                          "<button type=\"submit\">登 录</button></form></div>");
}

// Reuses the login style and the same element id so that the text lands in the clipped area where
// the form was.
std::string SignedInPage(const std::string& loginName) {
  return Page("已登录", std::string(kLoginStyle) +
                            "<div id=\"login\"><h2>登录成功</h2><p>" + HtmlEscape(loginName) +
                            "，您已登录。</p><p>请到“添加”页导入旺旺、获取标签、开始添加。</p></div>");
}

std::string MemberListPage(bool signedIn, const std::string& token, const std::string& tags) {
  if (!signedIn) {
    return Page("会员管理", "<div class=\"panel\">请先登录。<a href=\"/member/login.jhtml\">登录</a></div>");
  }
  return Page("会员管理",
              "<div class=\"panel\"><h2>会员列表</h2>"
              "<a class=\"add-group\" href=\"/member/memberAction.htm?event_submit_doAddGroup=1&_tb_token_=" +
                  token + "\">新建标签</a>"
                  "<div class=\"group-list\" tt-data-label=\"" + tags + "\"></div></div>");
}

std::string TradeCardPage(const std::string& localName, const std::string& buyerId) {
  std::string page = "<html><head><meta charset=\"gbk\"></head><body><div class=\"card\"";
  // With no buyer id the attribute is left out altogether rather than written empty. Page is not
  // used for this card because its head declares UTF-8.
  if (!buyerId.empty()) page += " data-buyerId=\"" + buyerId + "\"";
  page += ">" + HtmlEscape(localName) + "</div></body></html>";
  return page;
}

std::string MemberUpdateBody(MemberUpdateAnswer answer) {
  auto jsonp = [](bool success, const std::string& message) {
    // Percent-encoding turns the message into plain ASCII without quotes or backslashes, so it
    // needs no JSON escaping; "会" becomes "%E4%BC%9A".
    return std::string("jsonp43({\"success\":") + (success ? "true" : "false") + ",\"msg\":\"" +
           PercentEncode(message) + "\"})";
  };
  switch (answer) {
    case MemberUpdateAnswer::kAdded: return jsonp(true, "会员信息已保存");
    case MemberUpdateAnswer::kFailed: return jsonp(false, "添加会员信息失败");
    case MemberUpdateAnswer::kWrongParameters: return jsonp(false, "参数不正确");
    case MemberUpdateAnswer::kRestricted: return jsonp(false, "访问受限，请稍后再试");
    case MemberUpdateAnswer::kEmpty: return {};
  }
  return {};
}

// The reason matters only when nothing was added; on success it is ignored.
std::string MemberGroupPage(bool added, const std::string& reason) {
  return Page("结果", added ? "<div class=\"panel\">添加标签成功</div>"
                            : "<div class=\"panel\">操作未完成：" + HtmlEscape(reason) + "</div>");
}

std::string NoticePage(const NoticeOptions& notice) {
  // A non-empty verbatim text replaces the whole page, and the other options then have no effect.
  if (!notice.verbatim.empty()) return notice.verbatim;
  return "<html><head><meta charset=\"utf-8\"></head><body><pre>\n"
         "新版本号=V" + notice.newestVersion + "]\n"
         "更新地址=" + notice.updateAddress + "]\n"
         "广告控制=" + (notice.popup ? "真" : "假") + "]\n"
         "广告标题=" + notice.title + "]\n"
         "广告内容=" + notice.content + "]\n"
         "</pre></body></html>";
}

std::string StatusPicture() {
  // The length is passed explicitly because the picture contains zero bytes, at which a plain
  // C-string conversion would stop.
  return {reinterpret_cast<const char*>(kOnlineGif), sizeof kOnlineGif};
}

// Pass both arguments unescaped: the title is escaped here for the heading and separately by Page
// for the title element.
std::string PlainPage(const std::string& title, const std::string& text) {
  return Page(title, "<div class=\"panel\"><h2>" + HtmlEscape(title) + "</h2><p>" + HtmlEscape(text) + "</p></div>");
}

}  // namespace marlowen::standin
