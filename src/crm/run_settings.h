#pragma once

namespace marlowen {

// What the seller set for one shop in "运行设置…" (and the "任务" menu's check items).
struct RunSettings {
  int addsPerHour = 0;  // member adds in one clock hour at most; 0: no limit
  int addsPerDay = 0;   // in one local calendar day at most; 0: no limit
  bool resumeAfterOutage = false;  // "网络恢复后自动继续"
  bool skipKnownBuyers = false;    // "跳过已完成的买家", with `knownDone` set
};

}  // namespace marlowen
