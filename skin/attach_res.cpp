// The skin library: one C entry that takes a skin in our format and styles the running
// Qt application with it.
//
// Skin format: the four bytes ".SHE", then a Qt style sheet in UTF-8 to the end of the
// data. Skins carry no secrets, so there is no password and none is looked at.

#include <QApplication>
#include <QString>

#include <cstring>

namespace {

constexpr char kMagic[] = ".SHE";
constexpr int kMagicLength = 4;

}  // namespace

// Returns 1 when the skin was applied, 0 when the data is no skin or there is no
// application to style. Must be called on the application's window thread.
extern "C" __attribute__((visibility("default"))) int SkinH_AttachRes(const unsigned char* data,
                                                                     int length,
                                                                     const char* /*password*/,
                                                                     int, int, int) {
  if (data == nullptr || length < kMagicLength || std::memcmp(data, kMagic, kMagicLength) != 0) {
    return 0;
  }
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return 0;
  app->setStyleSheet(
      QString::fromUtf8(reinterpret_cast<const char*>(data) + kMagicLength, length - kMagicLength));
  return 1;
}
