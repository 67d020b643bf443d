#pragma once

#include <QString>
#include <QStringList>

namespace marlowen {

// A column of an order file as the seller is shown it when no header names the buyer.
struct ColumnSample {
  QString header;
  QStringList firstValues;  // the first few values under it, blanks left out
};

}  // namespace marlowen
