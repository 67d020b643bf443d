#pragma once

#include <string>

namespace marlowen {

class NoticeWindow;
struct CrmContext;

// Shows the maker's notice in the pop-up: reuses the open pop-up or makes one, puts it
// below the bottom right corner of the screen, fills it from the notice page and slides it
// up one pixel a step, twice its height in all. Returns when the slide has ended; closing
// the pop-up ends the slide at once. Window thread only.
void ShowNoticePopup(const std::string& noticePageUrl);

// The close picture's handler: the pop-up goes once the click has been handled.
void CloseNoticePopup();

// The open pop-up, or null.
NoticeWindow* OpenNoticePopup();

// The step after every tag fetch: the pop-up, when the notice page switched it on.
void RunNoticePopupStep(const std::string& noticePageUrl);

// Makes the pop-up step the end of the context's tag fetch.
void InstallNoticePopupStep(CrmContext& crm);

}  // namespace marlowen
