#include "crm/batch_state.h"
#include "crm/crm_texts.h"
#include "web/web.h"

namespace marlowen {

namespace {

// Under batch.lock: whether the run has ended. It ends once no worker of it runs any more
// and either every row has been claimed or the last row already holds an add status (a
// list that an earlier run finished). A worker stopped at a full tag has ended, although
// it keeps its slot, so it never holds the end up.
bool RunHasEnded(const BatchState& batch, const ListControl& list) {
  if (batch.activeWorkers > 0) return false;
  const int rows = list.RowCount();
  return batch.nextRow >= rows || !list.CellText(rows - 1, 2).empty();
}

}  // namespace

void DispatchWorkers(const CrmContext& context, int run) {
  BatchState& batch = *context.batch;
  MainWindowControls& controls = *context.controls;
  for (;;) {
    {
      std::lock_guard lock(batch.lock);
      // Another dispatcher of this run may have seen its end first.
      if (batch.run != run) break;
      if (RunHasEnded(batch, controls.超级列表框1)) {
        batch.nextRow = 0;
        ++batch.run;
        break;
      }
    }
    const int wanted = ReadThreadCount(controls.编辑框_线程.Text());
    {
      std::lock_guard lock(batch.lock);
      const int row = batch.nextRow;
      // The row is claimed here, with the start of its worker, so no worker of this run
      // can ever claim a row of the next one, and none is started past the list's end.
      if (batch.liveWorkers < wanted && row < controls.超级列表框1.RowCount() &&
          StartCountedThread(context.batch, [context, row] { ProcessNextBuyer(context, row); })) {
        ++batch.nextRow;
        ++batch.liveWorkers;
        ++batch.activeWorkers;
      }
    }
    PumpingDelay(context.pauses.dispatcherPass);
  }
  ShowInfoMessage(Texts().runFinished);
}

}  // namespace marlowen
