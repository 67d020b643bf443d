// The notice pop-up's caption is empty on the desktop, as designed, not the program's
// name that Qt puts in place of an empty title. On an X display (Xvfb).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/widgets/notice_window.h"

namespace marlowen {
namespace {

// A text property of a window as the window manager reads it; "(none)" when it is unset.
std::string Property(xcb_window_t window, const char* name) {
  xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::free(atom);
  std::string value = "(none)";
  if (reply != nullptr && reply->type != XCB_ATOM_NONE)
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
  std::free(reply);
  return value;
}

TEST(NoticeWindowCaption, IsEmptyOnTheDesktop) {
  ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr) << "needs the xcb platform";
  NoticeWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto id = static_cast<xcb_window_t>(window.winId());
  EXPECT_EQ(Property(id, "_NET_WM_NAME"), "");
  EXPECT_EQ(Property(id, "WM_NAME"), "");
  EXPECT_TRUE(window.windowTitle().isEmpty());
}

}  // namespace
}  // namespace marlowen
