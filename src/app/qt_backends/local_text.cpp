/*
 * Converts text between the local code page and Qt's strings, passing through UTF-16 both ways.
 */
#include "app/qt_backends/local_text.h"

#include "text/code_page.h"

namespace marlowen {

QString LocalToQString(const std::string& local) {
  const std::u16string utf16 = ToUtf16(local, kLocalCodePage);
  // The explicit length keeps text after an embedded zero character.
  return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

std::string QStringToLocal(const QString& text) {
  // QString::utf16() yields ushort pointers, hence the cast.
  return FromUtf16(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size())),
                   kLocalCodePage);
}

}  // namespace marlowen
