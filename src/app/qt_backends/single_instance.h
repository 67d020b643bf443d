#pragma once

#include <functional>
#include <string>
#include <vector>

namespace marlowen {

// Returns only when no other copy of the program runs for this user. A copy that has said
// it is closing is waited for, however long it takes to save its record, with
// `whileWaiting` called every few milliseconds meanwhile (to tell the seller, and keep a
// window of that alive): the seller who closes the program and starts it again at once is
// not turned away by the copy on its way out. Otherwise it tells
// the seller with `message` (an error box titled "友情提醒") and, once the box is closed,
// ends the process with exit code 0, leaving the running copy alone. When no private place
// for the mark can be found it refuses to run, with a box that says so, and exit code 1:
// two copies must never run because a stranger prepared the folder. Both texts are local.
void EnsureSingleInstance(const std::string& name, const std::string& message,
                          const std::function<void()>& whileWaiting = {});

enum class InstanceMark {
  kTaken,         // this process now holds the mark until it ends
  kHeldElsewhere, // another copy runs
  kNoSafePlace,   // no folder only we can write holds it: nothing proves we are alone
};

// Where the mark may live, in the order tried: the user's runtime folder, /tmp/marlowen-<uid>
// and the user's cache folder. Every copy of one user walks the same list, so they meet.
std::vector<std::string> InstanceMarkFolders();

// The mark of a running copy: an advisory lock on a file named after `name` in the first
// of `folders` that is private, made 0700 when missing. A folder counts only when it is a
// real folder (not a link) owned by the user and writable by no one else. The kernel drops
// the lock however the process ends, so a crashed copy never blocks the next start.
// A mark whose holder has called AnnounceClosing is tried again until it is free, for as
// long as `keepWaiting` (asked between the looks) says so; without it, and for any other
// holder, the answer is kHeldElsewhere at once.
InstanceMark TakeInstanceMark(const std::string& name, const std::vector<std::string>& folders,
                              const std::function<bool()>& keepWaiting = {});

// Says, for the mark this process took last, that this copy is on its way out: a copy
// that starts from now on waits for it to end. A second lock beside the mark's, so it too
// goes with the process however the process ends. Nothing when this process holds no mark.
void AnnounceClosing();

}  // namespace marlowen
