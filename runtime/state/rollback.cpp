// Neutral until rollback lands.
#include "runtime/state/rollback.h"

#include <cstring>

void rtl_rb_residue_capture(RtlRbResidue* record) {
  if (record) memset(record, 0, sizeof(*record));
}
void rtl_rb_residue_apply(const RtlRbResidue* record) {}

bool RtlIsRollbackLoad() { return false; }
bool RtlIsRollbackSave() { return false; }
