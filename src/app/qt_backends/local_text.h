#pragma once

#include <QString>
#include <string>


namespace marlowen {

// The controls hold local (code page 936) text; Qt shows Unicode.
QString LocalToQString(const std::string& local);
std::string QStringToLocal(const QString& text);

}  // namespace marlowen
