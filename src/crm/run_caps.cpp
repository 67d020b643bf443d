/*
 * Decides whether one more member update fits a shop's caps for the clock hour and the local day.
 * CapSpansAt turns a moment into the two spans, LearnEarlierAdds stores the record's counts under
 * exactly those spans, and CapReached adds this start's own adds and the updates in flight. The
 * counts must be learned first with the same spans: a span without an entry counts as 0.
 */
#include "crm/run_caps.h"

#include <algorithm>
#include <ctime>

#include "crm/batch_state.h"
#include "platform/local_time.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

// Works on a copy, so what mktime normalizes never reaches the caller's calendar.
std::int64_t LocalMoment(std::tm calendar) {
  calendar.tm_isdst = -1;  // whatever the zone says of that day
  return static_cast<std::int64_t>(std::mktime(&calendar));
}

std::int64_t EarlierAdds(const BatchState& batch, const std::string& shop, std::int64_t from, std::int64_t to) {
  const auto found = batch.earlierAdds.find({shop, from, to});
  return found == batch.earlierAdds.end() ? 0 : found->second;
}

}  // namespace

CapSpans CapSpansAt(std::int64_t now) {
  std::tm calendar = LocalTime(static_cast<std::time_t>(now));
  CapSpans spans;
  calendar.tm_sec = 0;
  calendar.tm_min = 0;
  spans.hourFrom = LocalMoment(calendar);
  spans.hourTo = spans.hourFrom + 60 * 60;
  calendar.tm_hour = 0;
  spans.dayFrom = LocalMoment(calendar);
  ++calendar.tm_mday;  // mktime carries it into the next month
  // Taken from the calendar rather than as 24 hours more, since a day on which the clocks change
  // is shorter or longer.
  spans.dayTo = LocalMoment(calendar);
  return spans;
}

std::int64_t WallNow(const CrmContext& context) {
  return context.clock ? context.clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void LearnEarlierAdds(const CrmContext& context, const std::string& shop, const CapSpans& spans) {
  for (const auto& [from, to] : {std::pair{spans.hourFrom, spans.hourTo}, std::pair{spans.dayFrom, spans.dayTo}}) {
    {
      // The lock is released before the record is asked, so a slow look-up holds up no other
      // thread; two threads may both ask, and the later count replaces the earlier.
      std::lock_guard lock(context.batch->lock);
      if (context.batch->earlierAdds.count({shop, from, to}) != 0) continue;
    }
    // What earlier starts recorded does not change while this one runs: asked once.
    const std::int64_t count = context.earlierAdds ? context.earlierAdds(shop, from, to) : 0;
    std::lock_guard lock(context.batch->lock);
    context.batch->earlierAdds[{shop, from, to}] = count;
  }
}

std::string CapReached(BatchState& batch, const RunSettings& settings, const std::string& shop,
                       const CapSpans& spans) {
  ShopAdds& adds = batch.adds[shop];
  // Adds before the day and the hour count for neither.
  const std::int64_t oldest = std::min(spans.dayFrom, spans.hourFrom);
  std::erase_if(adds.sent, [oldest](std::int64_t at) { return at < oldest; });
  // The adds of [from, to): what earlier starts recorded and what this start sent.
  const auto addsWithin = [&](std::int64_t from, std::int64_t to) {
    return EarlierAdds(batch, shop, from, to) +
           static_cast<std::int64_t>(std::count_if(adds.sent.begin(), adds.sent.end(),
                                                   [&](std::int64_t at) { return at >= from && at < to; }));
  };
  const std::int64_t today = addsWithin(spans.dayFrom, spans.dayTo);
  // Updates in flight count as if they will succeed: with a cap of 500, 498 adds and 2 in flight
  // hold the next one back, while the text names 498.
  if (settings.addsPerDay > 0 && today + adds.inFlight >= settings.addsPerDay) {
    return Utf8ToLocal("今天已添加" + std::to_string(today) + "个，明天继续");
  }
  const std::int64_t thisHour = addsWithin(spans.hourFrom, spans.hourTo);
  if (settings.addsPerHour > 0 && thisHour + adds.inFlight >= settings.addsPerHour) {
    return Utf8ToLocal("已达到每小时上限，" + ClockText(static_cast<std::time_t>(spans.hourTo)) + "继续");
  }
  return {};
}

}  // namespace marlowen
