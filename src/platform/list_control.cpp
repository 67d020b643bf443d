/*
 * Holds the buyer list as fixed-size rows of 8-byte references over a byte arena that only grows,
 * so rows can be moved and compared without touching their texts. A write turns each text into a
 * reference through Storage::Store; a read turns it back through RefText and copies it into a
 * string while the lock is held. One mutex guards rows, arena, shared texts, reasons and selection
 * together. Named changes release it first, then tell the observer, then the view. References are
 * valid only within their own Storage, so only copied strings leave the class.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/controls.h"

namespace marlowen {

namespace {

// A cell reference: 0 is the empty text. With the top bit set, bits 56..62 hold the length
// (up to 7) and the low 7 bytes the text itself; otherwise it is the address of a length
// prefix in the arena, followed by the text's bytes.
using CellRef = std::uint64_t;
static_assert(sizeof(void*) == sizeof(CellRef), "cell references hold an address");

// RefText tells an inline text from an address by this bit alone, so arena addresses must have it
// clear, as user-space addresses on common 64-bit platforms do.
constexpr CellRef kInlineFlag = CellRef{1} << 63;
constexpr std::size_t kInlineMax = 7;
// Rows come in blocks so that growing a long list adds a block instead of copying the rows already
// there.
constexpr std::size_t kRowsPerBlock = 4096;
constexpr std::size_t kArenaBlock = std::size_t{1} << 20;

using Row = std::array<CellRef, ListControl::kCellCount>;

// Needs a text of at most kInlineMax bytes, or the bytes would run into the length. "12" becomes
// 0x8200000000003231: flag and length 2 in the top byte, then the characters from the lowest byte
// up. Unused bytes stay 0, so equal texts give equal references.
CellRef InlineRef(std::string_view text) {
  CellRef ref = kInlineFlag | (CellRef{text.size()} << 56);
  for (std::size_t i = 0; i < text.size(); ++i) {
    ref |= CellRef{static_cast<unsigned char>(text[i])} << (8 * i);
  }
  return ref;
}

// The view points into `scratch` for an inline text and into the arena for a longer one. It must
// be copied before `scratch` is reused or the list's lock is released.
std::string_view RefText(const CellRef& ref, char (&scratch)[kInlineMax]) {
  if (ref == 0) return {};
  if ((ref & kInlineFlag) != 0) {
    const std::size_t length = (ref >> 56) & 0x7F;
    for (std::size_t i = 0; i < length; ++i) scratch[i] = static_cast<char>(ref >> (8 * i));
    return {scratch, length};
  }
  const auto* at = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(ref));
  std::size_t length = 0;
  // The length is stored 7 bits a byte, lowest first, with the high bit set while more follow. The
  // bytes AC 02 read as 44 + (2 << 7) = 300.
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *at++;
    length |= std::size_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) break;
  }
  return {reinterpret_cast<const char*>(at), length};
}

// Ascending, within the list's `rows`, touching or overlapping ranges made one.
std::vector<RowRange> Normalized(std::vector<RowRange> ranges, std::size_t rows) {
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  std::vector<RowRange> out;
  for (RowRange range : ranges) {
    range.first = std::max(range.first, 0);
    // An empty list gives a last row of -1, so every range is dropped below.
    range.last = static_cast<int>(std::min<std::int64_t>(range.last, static_cast<std::int64_t>(rows) - 1));
    if (range.first > range.last) continue;
    // Sorting by first row makes a comparison with the last output range enough. With 8 rows,
    // {5,9}, {0,2}, {3,4} become {0,2}, {3,4}, {5,7} and merge into {0,7}. The max keeps the
    // longer end when one range lies inside another.
    if (!out.empty() && range.first <= out.back().last + 1) {
      out.back().last = std::max(out.back().last, range.last);
    } else {
      out.push_back(range);
    }
  }
  return out;
}

}  // namespace

struct ListControl::Storage {
  std::vector<std::unique_ptr<Row[]>> rowBlocks;
  std::size_t rowCount = 0;
  std::vector<std::unique_ptr<char[]>> arenaBlocks;
  std::size_t arenaBytes = 0;  // sum of the arena blocks' sizes
  char* arenaAt = nullptr;     // free space of the newest block
  std::size_t arenaLeft = 0;
  // Status texts stored once; the keys view the arena's copies.
  std::unordered_map<std::string_view, CellRef> shared;
  // The rows' reasons, kept apart: only failed and unfinished rows have one, and the
  // handful of kinds repeat, so they are stored once like the status texts.
  std::unordered_map<std::size_t, CellRef> reasons;

  // An empty reason removes the entry, so a row that later goes through loses its earlier trouble.
  void SetReason(std::size_t row, std::string_view reason) {
    if (reason.empty()) {
      reasons.erase(row);
    } else {
      // The cell number only selects the shared path in Store; no cell is written. CountStatuses
      // relies on equal reasons having equal references.
      reasons[row] = Store(BuyerCell::kAddStatus, reason);
    }
  }

  CellRef ReasonRef(std::size_t row) const {
    const auto found = reasons.find(row);
    return found == reasons.end() ? 0 : found->second;
  }

  // Does no range check; callers test the index first. Row 5000 is slot 904 of block 1.
  Row& RowAt(std::size_t row) { return rowBlocks[row / kRowsPerBlock][row % kRowsPerBlock]; }

  // An empty row at the end; its index.
  std::size_t AppendRow() {
    // make_unique zeroes the new block, and a zero reference is the empty text, so its rows start
    // out empty. The test works only while the number of blocks is rowCount / kRowsPerBlock
    // rounded up, which DeleteRows must preserve.
    if (rowCount % kRowsPerBlock == 0) rowBlocks.push_back(std::make_unique<Row[]>(kRowsPerBlock));
    return rowCount++;
  }

  CellRef CopyToArena(std::string_view text) {
    // Ten bytes are enough for a 64-bit length at 7 bits a byte.
    unsigned char prefix[10];
    std::size_t prefixLength = 0;
    for (std::size_t n = text.size();; n >>= 7) {
      prefix[prefixLength++] = static_cast<unsigned char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
      if (n < 0x80) break;
    }
    const std::size_t need = prefixLength + text.size();
    // A text never spans two blocks, so what is left of the old block goes unused. A text larger
    // than kArenaBlock gets a block of its own size. Existing blocks stay where they are, which
    // keeps earlier references valid.
    if (need > arenaLeft) {
      const std::size_t size = need > kArenaBlock ? need : kArenaBlock;
      arenaBlocks.push_back(std::make_unique_for_overwrite<char[]>(size));
      arenaBytes += size;
      arenaAt = arenaBlocks.back().get();
      arenaLeft = size;
    }
    char* at = arenaAt;
    std::memcpy(at, prefix, prefixLength);
    std::memcpy(at + prefixLength, text.data(), text.size());
    arenaAt += need;
    arenaLeft -= need;
    return static_cast<CellRef>(reinterpret_cast<std::uintptr_t>(at));
  }

  CellRef Store(int cell, std::string_view text) {
    // The empty text must always become 0 and a short one always inline: with a single form for
    // each status text, equal references mean equal texts.
    if (text.empty()) return 0;
    if (text.size() <= kInlineMax) return InlineRef(text);
    // The number and ID cells skip the map, which would otherwise gain an entry for nearly every
    // row.
    if (cell < BuyerCell::kAddStatus) return CopyToArena(text);
    if (auto found = shared.find(text); found != shared.end()) return found->second;
    const CellRef ref = CopyToArena(text);
    char scratch[kInlineMax];
    // The key has to view the arena's copy, since the caller's text may be gone after this call.
    // Texts here are longer than kInlineMax, so RefText does not use `scratch`.
    shared.emplace(RefText(ref, scratch), ref);
    return ref;
  }
};

ListControl::ListControl() : storage_(std::make_unique<Storage>()) {}
ListControl::~ListControl() = default;

int ListControl::RowCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(storage_->rowCount);
}

int ListControl::AppendRow() {
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    index = static_cast<int>(storage_->AppendRow());
  }
  NotifyChanged();
  return index;
}

// The string is built before the lock is released, so a concurrent Clear cannot free the bytes
// being copied.
std::string ListControl::CellText(int row, int cell) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<std::size_t>(row) >= storage_->rowCount || cell < 0 || cell >= kCellCount) {
    return {};
  }
  char scratch[kInlineMax];
  return std::string(RefText(storage_->RowAt(static_cast<std::size_t>(row))[cell], scratch));
}

void ListControl::SetCellText(int row, int cell, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= storage_->rowCount || cell < 0 || cell >= kCellCount) {
      return;
    }
    storage_->RowAt(static_cast<std::size_t>(row))[cell] = storage_->Store(cell, text);
  }
  NotifyChanged();
}

int ListControl::AppendImportedRow(const ImportedRow& imported) {
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    Storage& s = *storage_;
    index = static_cast<int>(s.AppendRow());
    Row& row = s.RowAt(static_cast<std::size_t>(index));
    row[BuyerCell::kNumber] = s.Store(BuyerCell::kNumber, imported.number);
    row[BuyerCell::kWangwangId] = s.Store(BuyerCell::kWangwangId, imported.wangwangId);
    row[BuyerCell::kAddStatus] = s.Store(BuyerCell::kAddStatus, imported.mark);
  }
  // Told after the lock is released, so the observer may read the list or wait without blocking
  // other threads on it.
  if (observer_ != nullptr) observer_->RowImported(index, imported);
  NotifyChanged();
  return index;
}

void ListControl::WriteOutcome(const RowOutcome& outcome) {
  // The trade card maps to -1: its outcome leaves the cells alone and changes only the reason.
  const int cell = outcome.step == RowStep::kMemberUpdate ? BuyerCell::kAddStatus
                   : outcome.step == RowStep::kMemberGroup ? BuyerCell::kTagStatus
                                                           : -1;
  {
    std::lock_guard lock(mutex_);
    // A row that does not exist ends the call here, so neither the observer nor the view hears of
    // it.
    if (outcome.row < 0 || static_cast<std::size_t>(outcome.row) >= storage_->rowCount) return;
    if (cell >= 0) storage_->RowAt(static_cast<std::size_t>(outcome.row))[cell] = storage_->Store(cell, outcome.text);
    storage_->SetReason(static_cast<std::size_t>(outcome.row), outcome.reason);
  }
  if (observer_ != nullptr) observer_->OutcomeWritten(outcome);
  NotifyChanged();
}

void ListControl::WriteSkipped(const SkippedRows& skipped) {
  if (skipped.rows.empty()) return;
  {
    std::lock_guard lock(mutex_);
    Storage& s = *storage_;
    // Each text is stored once up front; the loop then copies two references for each row, which
    // keeps the time under the lock short for long lists.
    const CellRef add = s.Store(BuyerCell::kAddStatus, skipped.addText);
    const CellRef tag = s.Store(BuyerCell::kTagStatus, skipped.tagText);
    for (const int index : skipped.rows) {
      if (index < 0 || static_cast<std::size_t>(index) >= s.rowCount) continue;
      Row& row = s.RowAt(static_cast<std::size_t>(index));
      row[BuyerCell::kAddStatus] = add;
      row[BuyerCell::kTagStatus] = tag;
      // A skipped row counts as done, so a reason left from an earlier run goes.
      s.reasons.erase(static_cast<std::size_t>(index));
    }
  }
  if (observer_ != nullptr) observer_->RowsSkipped(skipped);
  NotifyChanged();
}

void ListControl::AppendRecordedRows(const std::vector<std::array<std::string, kCellCount>>& rows,
                                     const std::vector<std::string>* reasons) {
  if (rows.empty()) return;
  {
    std::lock_guard lock(mutex_);
    Storage& s = *storage_;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t index = s.AppendRow();
      Row& row = s.RowAt(index);
      for (int cell = 0; cell < kCellCount; ++cell) row[cell] = s.Store(cell, rows[i][static_cast<std::size_t>(cell)]);
      // Rows beyond the end of a shorter `reasons` simply get none.
      if (reasons != nullptr && i < reasons->size()) s.SetReason(index, (*reasons)[i]);
    }
  }
  NotifyChanged();
}

// The ranges are kept ascending by Normalized, so the front one holds the lowest selected row.
int ListControl::SelectedRow() const {
  std::lock_guard lock(mutex_);
  return selected_.empty() ? -1 : selected_.front().first;
}

// A negative row clears the selection, and so does one past the end, because Normalized drops it.
void ListControl::SetSelectedRow(int row) {
  SetSelectedRanges(row >= 0 ? std::vector<RowRange>{{row, row}} : std::vector<RowRange>{});
}

std::vector<RowRange> ListControl::SelectedRanges() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

void ListControl::SetSelectedRanges(std::vector<RowRange> ranges) {
  {
    std::lock_guard lock(mutex_);
    selected_ = Normalized(std::move(ranges), storage_->rowCount);
  }
  NotifyChanged();
}

std::string ListControl::Reason(int row) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<std::size_t>(row) >= storage_->rowCount) return {};
  char scratch[kInlineMax];
  return std::string(RefText(storage_->ReasonRef(static_cast<std::size_t>(row)), scratch));
}

// Closes the gaps in place and renumbers the reasons to match. The observer gets the normalized
// ranges, not the ones asked for, numbered as before the deletion. The removed rows' arena texts
// stay until Clear.
void ListControl::DeleteRows(const std::vector<RowRange>& asked) {
  std::vector<RowRange> ranges;
  {
    std::lock_guard lock(mutex_);
    Storage& s = *storage_;
    ranges = Normalized(asked, s.rowCount);
    if (ranges.empty()) return;
    // One pass from the first row taken out: every row after it moves up once.
    std::size_t to = static_cast<std::size_t>(ranges.front().first);
    // Each turn moves the kept rows between one range and the next. With 10 rows and ranges {2,3}
    // and {6,6}, rows 4 and 5 go to 2 and 3, rows 7 to 9 go to 4 to 6, and 7 rows remain. `to`
    // never passes `from`, so no row is overwritten before it has moved.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const std::size_t keepEnd = i + 1 < ranges.size() ? static_cast<std::size_t>(ranges[i + 1].first) : s.rowCount;
      for (std::size_t from = static_cast<std::size_t>(ranges[i].last) + 1; from < keepEnd; ++from, ++to) {
        s.RowAt(to) = s.RowAt(from);
      }
    }
    s.rowCount = to;
    // Rounds up to whole blocks, as AppendRow expects: 4096 rows keep one block, 4097 keep two,
    // and none keep none.
    s.rowBlocks.resize((to + kRowsPerBlock - 1) / kRowsPerBlock);
    // A reason goes with its row: those of the rows taken out go, the others move up.
    std::unordered_map<std::size_t, CellRef> reasons;
    for (const auto& [row, reason] : s.reasons) {
      std::size_t before = 0;  // rows taken out above it
      bool removed = false;
      // The ascending order allows the early stop. In the example of 10 rows above, a reason on
      // row 8 has 2 + 1 rows removed before it and moves to row 5.
      for (const RowRange& range : ranges) {
        if (row < static_cast<std::size_t>(range.first)) break;
        if (row <= static_cast<std::size_t>(range.last)) {
          removed = true;
          break;
        }
        before += static_cast<std::size_t>(range.last - range.first + 1);
      }
      if (!removed) reasons.emplace(row - before, reason);
    }
    s.reasons = std::move(reasons);
    // An appended row takes its place in the last block as it is: it must be empty.
    for (std::size_t row = to; row < s.rowBlocks.size() * kRowsPerBlock; ++row) s.RowAt(row) = Row{};
    selected_.clear();
    ++removals_;
  }
  if (observer_ != nullptr) observer_->RowsDeleted(ranges);
  NotifyChanged();
}

void ListControl::Clear() {
  {
    std::lock_guard lock(mutex_);
    // Replacing the whole Storage drops rows, reasons, shared texts and arena together. Freeing
    // the arena alone would leave map keys and references pointing at released memory.
    storage_ = std::make_unique<Storage>();
    selected_.clear();
    ++removals_;
  }
  if (observer_ != nullptr) observer_->ListCleared();
  NotifyChanged();
}

std::uint64_t ListControl::Removals() const {
  std::lock_guard lock(mutex_);
  return removals_;
}

std::vector<ListControl::StatusCount> ListControl::CountStatuses() const {
  // Equal status texts are equal references: short ones sit in the reference, longer ones
  // are stored once. So the rows are counted by reference and read as text afterwards.
  using Refs = std::array<CellRef, 3>;
  struct RefsHash {
    std::size_t operator()(const Refs& refs) const {
      // Multiplying between the parts makes their order matter, so swapped add and tag texts
      // usually hash apart.
      return (std::hash<CellRef>()(refs[0]) * 31 + std::hash<CellRef>()(refs[1])) * 31 + std::hash<CellRef>()(refs[2]);
    }
  };
  std::unordered_map<Refs, int, RefsHash> counts;
  std::vector<StatusCount> result;
  // Held to the end, because the references in `counts` are still read as text in the last loop.
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < storage_->rowCount; ++index) {
    const Row& row = storage_->RowAt(index);
    ++counts[{row[BuyerCell::kAddStatus], row[BuyerCell::kTagStatus], 0}];
  }
  // Only the few rows with a reason move from their pair's count to a count of their own.
  for (const auto& [index, reason] : storage_->reasons) {
    const Row& row = storage_->RowAt(index);
    // The first loop counted every row with reason 0, so this takes the row out of that group
    // again. Of 10 rows with the same two statuses, 2 sharing a reason leave groups of 8 and 2.
    // Every key in `reasons` must be an existing row, which DeleteRows and Clear ensure.
    --counts[{row[BuyerCell::kAddStatus], row[BuyerCell::kTagStatus], 0}];
    ++counts[{row[BuyerCell::kAddStatus], row[BuyerCell::kTagStatus], reason}];
  }
  for (const auto& [refs, rows] : counts) {
    // A pair whose rows all have a reason has dropped to 0 and is left out.
    if (rows == 0) continue;
    char scratch[kInlineMax];
    StatusCount count;
    count.addStatus = std::string(RefText(refs[0], scratch));
    count.tagStatus = std::string(RefText(refs[1], scratch));
    count.reason = std::string(RefText(refs[2], scratch));
    count.rows = rows;
    result.push_back(std::move(count));
  }
  return result;
}

std::size_t ListControl::MemoryBytes() const {
  std::lock_guard lock(mutex_);
  const Storage& s = *storage_;
  // A hash node holds the key view, the reference and the next pointer.
  constexpr std::size_t kSharedNode = sizeof(std::string_view) + sizeof(CellRef) + sizeof(void*);
  // Blocks count in full, used or not, and hash nodes by an assumed layout, so the result is an
  // estimate without the allocator's own overhead.
  return sizeof(Storage) + s.rowBlocks.capacity() * sizeof(void*) +
         s.rowBlocks.size() * kRowsPerBlock * sizeof(Row) + s.arenaBlocks.capacity() * sizeof(void*) +
         s.arenaBytes + s.shared.bucket_count() * sizeof(void*) + s.shared.size() * kSharedNode +
         s.reasons.bucket_count() * sizeof(void*) + s.reasons.size() * (sizeof(std::size_t) + sizeof(CellRef) + sizeof(void*));
}

}  // namespace marlowen
