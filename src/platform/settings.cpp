#include "platform/settings.h"

namespace marlowen {

Settings ProductSettings() {
  Settings s;
  s.loginHost = "login.taobao.com";
  s.officialSiteAddress = "www.tarnwick.com";
  s.contactNumber = "800047810";
  s.defaultLoginName = "";
  s.statusImageHost = "wpa.qq.com";
  s.chatHost = "wpa.qq.com";
  s.videoHost = "v.youku.com";
  s.noticePageUrl = "http://www.tarnwick.com/marlowen/notice.htm";
  s.crmHost = "crm.taobao.com";
  s.ecrmHost = "ecrm.taobao.com";
  s.tradeCardHost = "amos.im.alisoft.com";
  s.referenceAccount = "tarnwick";
  return s;
}

Settings DemoSettings() {
  constexpr const char* kStandIn = "127.0.0.1:47810";
  Settings s;
  s.loginHost = "127.0.0.1:47811";
  s.officialSiteAddress = "127.0.0.1:47810/site";
  s.contactNumber = "800047810";
  s.defaultLoginName = "demo-seller";
  s.statusImageHost = kStandIn;
  s.chatHost = kStandIn;
  s.videoHost = kStandIn;
  s.noticePageUrl = std::string("http://") + kStandIn + "/notice.htm";
  s.crmHost = kStandIn;
  s.ecrmHost = kStandIn;
  s.tradeCardHost = kStandIn;
  s.referenceAccount = "tarnwick";
  return s;
}

}  // namespace marlowen
