#pragma once

// "运行设置…": a shop's caps on member adds an hour and a day, and "网络恢复后自动继续", kept
// in the record per shop, and what the runs take of them.

#include <QString>
#include <optional>
#include <string>

#include "crm/run_settings.h"

class QWidget;

namespace marlowen {

class Journal;

// The names the settings are kept under, for each shop (Journal::ShopSetting).
inline constexpr const char* kAddsPerHourSetting = "adds_per_hour";  // digits; empty or none: no limit
inline constexpr const char* kAddsPerDaySetting = "adds_per_day";
inline constexpr const char* kResumeSetting = "resume_after_outage";  // "0" off; anything else on
inline constexpr const char* kSkipKnownBuyersSetting = "skip_known_buyers";  // "1" on; anything else off

// What a run of the shop (local text) goes by.
RunSettings ReadRunSettings(Journal& journal, const std::string& shop);

// A cap as the seller typed it: nothing for no limit (an empty box), the number for a whole
// number from 1 on (full-width digits too); false when it is neither.
bool ParseCap(const QString& text, std::optional<int>& cap);

// Opens the dialog for `shop` (local text) over `parent`; what the seller confirms is
// kept in the record for that shop.
void OpenRunSettings(QWidget* parent, Journal& journal, const std::string& shop);

}  // namespace marlowen
