/*
 * Keeps a shop's run limits in the journal as text and turns them back into numbers for a run.
 * ParseCap is the one reader of caps: stored text, the dialog's initial values, its check and the
 * final save all pass through it, so they agree on what counts as a cap. OpenRunSettings only
 * writes to the journal; a run sees the new values at its next call to ReadRunSettings.
 */
#include "app/program/run_settings.h"

#include "app/qt_backends/local_text.h"
#include "app/widgets/run_settings_dialog.h"
#include "journal/journal.h"

namespace marlowen {

namespace {

// Caps beyond this are no cap a shop could reach; they are refused as typing slips.
constexpr int kLargestCap = 1000000;

// Gives 0 both for empty text and for text that ParseCap refuses. ParseCap never yields 0 as a
// cap, so the two meanings cannot clash.
int StoredCap(const std::string& text) {
  std::optional<int> cap;
  return ParseCap(QString::fromStdString(text), cap) && cap ? *cap : 0;
}

}  // namespace

RunSettings ReadRunSettings(Journal& journal, const std::string& shop) {
  RunSettings settings;
  settings.addsPerHour = StoredCap(journal.ShopSetting(shop, kAddsPerHourSetting));
  settings.addsPerDay = StoredCap(journal.ShopSetting(shop, kAddsPerDaySetting));
  settings.resumeAfterOutage = journal.ShopSetting(shop, kResumeSetting) != "0";
  settings.skipKnownBuyers = journal.ShopSetting(shop, kSkipKnownBuyersSetting) == "1";
  return settings;
}

bool ParseCap(const QString& text, std::optional<int>& cap) {
  cap.reset();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return true;
  long long value = 0;
  for (const QChar c : trimmed) {
    // A digit of any script the seller's keyboard gives (full-width ones included).
    if (!c.isDigit()) return false;
    // The check after each digit keeps the value at or below 10000009, so input of any length
    // cannot overflow. "1000001" is refused at its seventh digit, while "007" gives 7.
    value = value * 10 + c.digitValue();
    if (value > kLargestCap) return false;
  }
  // Zero is refused, not read as "no limit"; only an empty box means that.
  if (value < 1) return false;
  cap = static_cast<int>(value);
  return true;
}

void OpenRunSettings(QWidget* parent, Journal& journal, const std::string& shop) {
  const auto shown = [](const std::string& stored) {
    std::optional<int> cap;
    return ParseCap(QString::fromStdString(stored), cap) && cap ? QString::number(*cap) : QString();
  };
  RunSettingsDialog::Values values;
  values.addsPerHour = shown(journal.ShopSetting(shop, kAddsPerHourSetting));
  values.addsPerDay = shown(journal.ShopSetting(shop, kAddsPerDaySetting));
  values.resumeAfterOutage = journal.ShopSetting(shop, kResumeSetting) != "0";
  auto* dialog = new RunSettingsDialog(parent, LocalToQString(shop), values, [](const RunSettingsDialog::Values& v) {
    std::optional<int> cap;
    if (!ParseCap(v.addsPerHour, cap)) return QString::fromUtf8("“每小时最多添加”请填写1到1000000的整数，留空表示不限");
    if (!ParseCap(v.addsPerDay, cap)) return QString::fromUtf8("“每天最多添加”请填写1到1000000的整数，留空表示不限");
    return QString();
  });
  // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The journal outlives the window the dialog sits on.
  QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &journal, shop] {
    const RunSettingsDialog::Values entered = dialog->Entered();
    std::optional<int> perHour;
    std::optional<int> perDay;
    // The results are not looked at: refused text leaves the optional empty and would be stored as
    // no limit, so the check given to the dialog has to stop it first.
    ParseCap(entered.addsPerHour, perHour);
    ParseCap(entered.addsPerDay, perDay);
    const auto text = [](const std::optional<int>& cap) { return cap ? std::to_string(*cap) : std::string(); };
    journal.SetShopSetting(shop, kAddsPerHourSetting, text(perHour));
    journal.SetShopSetting(shop, kAddsPerDaySetting, text(perDay));
    journal.SetShopSetting(shop, kResumeSetting, entered.resumeAfterOutage ? "1" : "0");
  });
  dialog->open();
}

}  // namespace marlowen
