#pragma once

// The caps a shop sets on member adds, an hour and a day, counted from the record's adds of
// earlier starts of the program, this start's adds and the updates in flight.

#include <cstdint>
#include <string>

#include "crm/crm_context.h"
#include "crm/run_settings.h"

namespace marlowen {

struct BatchState;

// The clock hour and the local calendar day around a moment, in seconds since the epoch:
// [hourFrom, hourTo) and [dayFrom, dayTo).
struct CapSpans {
  std::int64_t hourFrom = 0;
  std::int64_t hourTo = 0;
  std::int64_t dayFrom = 0;
  std::int64_t dayTo = 0;
};
CapSpans CapSpansAt(std::int64_t now);

// The context's wall clock.
std::int64_t WallNow(const CrmContext& context);

// Off the batch lock: makes sure the batch knows what earlier starts added in the spans.
void LearnEarlierAdds(const CrmContext& context, const std::string& shop, const CapSpans& spans);

// Under the batch lock: what the status line says when one more member update for `shop`
// would pass a cap ("已达到每小时上限，14:00继续", "今天已添加500个，明天继续"); empty when it
// may go.
std::string CapReached(BatchState& batch, const RunSettings& settings, const std::string& shop,
                       const CapSpans& spans);

}  // namespace marlowen
