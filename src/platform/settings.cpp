/*
 * Builds the two fixed sets of values the program can run with, each returned as a fresh Settings
 * that shares no state. The demo set sends every host to the local machine, yet keeps the same
 * contactNumber and referenceAccount as the product set.
 */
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

Settings DemoSettings(int port, int tlsPort) {
  // Carries the plain port; loginHost is built separately because it needs tlsPort.
  const std::string standIn = "127.0.0.1:" + std::to_string(port);
  Settings s;
  s.loginHost = "127.0.0.1:" + std::to_string(tlsPort);
  s.officialSiteAddress = standIn + "/site";
  s.contactNumber = "800047810";
  s.defaultLoginName = "demo-seller";
  s.statusImageHost = standIn;
  s.chatHost = standIn;
  s.videoHost = standIn;
  s.noticePageUrl = "http://" + standIn + "/notice.htm";
  s.crmHost = standIn;
  s.ecrmHost = standIn;
  s.tradeCardHost = standIn;
  s.referenceAccount = "tarnwick";
  return s;
}

}  // namespace marlowen
