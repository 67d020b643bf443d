#pragma once

#include <string>

namespace marlowen {

// Returns only when no other copy of the program runs for this user. Otherwise it tells
// the seller with `message` (an error box titled "友情提醒") and, once the box is closed,
// ends the process with exit code 0, leaving the running copy alone. Both texts are local.
void EnsureSingleInstance(const std::string& name, const std::string& message);

// The mark of a running copy: an advisory lock on a file named after `name` in the user's
// runtime folder, held until the process ends. The kernel drops it however the process
// ends, so a crashed copy never blocks the next start. False when another copy holds it;
// a mark that cannot be made at all counts as free, and the copy runs.
bool TakeInstanceMark(const std::string& name);

}  // namespace marlowen
