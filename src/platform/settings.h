#pragma once

#include <string>

namespace marlowen {

// The program's fixed settings. There is no configuration file, command line or
// environment variable: the product and the demo flavour each build one of these in.
struct Settings {
  std::string loginHost;            // host of the marketplace's sign-in page (https)
  std::string officialSiteAddress;  // the maker's site, a bare host name
  std::string contactNumber;        // the maker's messaging number, digits
  std::string defaultLoginName;     // initial text of the login-name box
  std::string statusImageHost;      // host of the messaging service's status picture
  std::string chatHost;             // host of the contact-link page
  std::string videoHost;            // host of the video tutorial
  std::string noticePageUrl;        // the maker's notice page, an http address
  std::string crmHost;              // seller-CRM host: member list, member groups
  std::string ecrmHost;             // e-CRM host: member update
  std::string tradeCardHost;        // Wangwang trade-card host
  std::string referenceAccount;     // Wangwang name of the account a run's hidden browser opens
};

// The demo's stand-in ports: below the ephemeral ranges of Linux (32768-60999) and Windows
// (49152-65535), so no outgoing connection on the machine ever takes them as its source port.
inline constexpr int kDemoPort = 24780;     // plain HTTP: every host but the sign-in page
inline constexpr int kDemoTlsPort = 24781;  // the sign-in page over TLS

// The marketplace's own hosts.
Settings ProductSettings();
// Every host on the marketplace stand-in on 127.0.0.1 `port`, the sign-in page over TLS on
// 127.0.0.1 `tlsPort`; tests move the stand-in to free ports.
Settings DemoSettings(int port = kDemoPort, int tlsPort = kDemoTlsPort);

}  // namespace marlowen
