/*
 * Builds addresses from the settings and hands them to the current desktop: the chat and video
 * links get their scheme and path here, the official site neither.
 */
#include "app/program/links.h"

#include "platform/desktop.h"

namespace marlowen {

void OpenContactChat(const Settings& settings) {
  CurrentDesktop().OpenAddress("http://" + settings.chatHost + "/msgrd?v=3&uin=" + settings.contactNumber +
                               "&site=qq&menu=yes");
}

void OpenVideoTutorial(const Settings& settings) {
  CurrentDesktop().OpenAddress("http://" + settings.videoHost + "/u12/v_MTI0NzAyNzc3.html");
}

void OpenOfficialSite(const Settings& settings) { CurrentDesktop().OpenAddress(settings.officialSiteAddress); }

}  // namespace marlowen
