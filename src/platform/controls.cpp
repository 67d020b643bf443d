/*
 * Keeps the state of the text, combo and progress controls under one mutex for each control, so
 * that worker threads and the window can share it. Each writer changes the fields in an inner
 * block and calls NotifyChanged after the lock is released. The change handler may therefore read
 * the control back; under the lock that would deadlock, since std::mutex is not recursive. Readers
 * return copies, never references into guarded state.
 */
#include "platform/controls.h"

namespace marlowen {

std::string TextControl::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TextControl::SetText(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    text_ = text;
  }
  NotifyChanged();
}

// An already empty text matches an empty `shown`: that counts as cleared and still notifies.
bool TextControl::ClearIf(const std::string& shown) { return ReplaceIf(shown, {}); }

// Comparison and write share one lock. With separate Text and SetText calls, a message written by
// another thread in between would be lost. A mismatch returns without notifying.
bool TextControl::ReplaceIf(const std::string& shown, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (text_ != shown) return false;
    text_ = text;
  }
  NotifyChanged();
  return true;
}

void ComboControl::InsertItem(int position, const std::string& text, const TagChoice& tag) {
  {
    std::lock_guard lock(mutex_);
    if (position < 0 || position > static_cast<int>(items_.size())) position = static_cast<int>(items_.size());
    items_.insert(items_.begin() + position, Item{text, tag});
    // Keeps the same entry current as it shifts: with entry 1 current, an insert at 0 or 1 makes
    // it 2, and an insert at 2 leaves it. No current entry (-1) stays so, as position is at least
    // 0 here.
    if (current_ >= position) ++current_;
  }
  NotifyChanged();
}

int ComboControl::ItemCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

std::string ComboControl::ItemText(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) return {};
  return items_[index].text;
}

int ComboControl::CurrentIndex() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void ComboControl::SetCurrentIndex(int index) {
  {
    std::lock_guard lock(mutex_);
    // Holds current_ to -1 or a valid index, which is why the readers below test only for a
    // negative value.
    current_ = (index >= 0 && index < static_cast<int>(items_.size())) ? index : -1;
  }
  NotifyChanged();
}

std::string ComboControl::CurrentText() const {
  std::lock_guard lock(mutex_);
  if (current_ < 0) return {};
  return items_[current_].text;
}

ComboControl::Item ComboControl::CurrentItem() const {
  std::lock_guard lock(mutex_);
  if (current_ < 0) return {};
  return items_[current_];
}

std::vector<ComboControl::Item> ComboControl::Items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void ComboControl::MarkFull(const std::string& tagId, bool full) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    for (Item& item : items_) {
      // Entries already in the wanted state are passed over, so a repeated call causes no refresh.
      if (item.tag.id != tagId || item.full == full) continue;
      item.full = full;
      changed = true;
    }
  }
  if (changed) NotifyChanged();
}

int ProgressControl::Maximum() const {
  std::lock_guard lock(mutex_);
  return maximum_;
}

void ProgressControl::SetMaximum(int maximum) {
  {
    std::lock_guard lock(mutex_);
    maximum_ = maximum;
  }
  NotifyChanged();
}

int ProgressControl::Position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

void ProgressControl::SetPosition(int position) {
  {
    std::lock_guard lock(mutex_);
    position_ = position;
  }
  NotifyChanged();
}

int ProgressControl::Increment() {
  int position = 0;
  {
    std::lock_guard lock(mutex_);
    // The new value is taken under the lock; reading position_ again later could return another
    // thread's increment.
    position = ++position_;
  }
  NotifyChanged();
  return position;
}

}  // namespace marlowen
