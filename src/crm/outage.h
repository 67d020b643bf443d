#pragma once

// "网络恢复后自动继续": a run that finds the marketplace out of reach waits for it instead of
// ending, asks for the member list now and then, and once it answers works again the rows
// it lost on the way.

#include <memory>

#include "crm/batch_state.h"

namespace marlowen {

// Under the batch lock: an exchange of the run ended, with a whole answer or without one.
// Too many in a row without one end the run, or with the choice on begin an outage.
void NoteExchangeLocked(Run& run, bool answered);

// Under the batch lock: the row's worker is done. A row held back by an exchange without an
// answer while such exchanges ran in a row is kept to be worked again should an outage
// follow.
void NoteRowEndLocked(Run& run, int row, bool lostAnAnswer, bool done);

// Off the batch lock, at a dispatcher's pass: during an outage, asks for the member list
// when it is time (on a thread of its own, so that "停止添加" is never kept waiting), or
// ends the run as out of reach once the outage has lasted too long.
void ProbeIfDue(const CrmContext& context, const std::shared_ptr<Run>& run);

}  // namespace marlowen
