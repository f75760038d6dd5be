// Rollback image and execution residue. Neutral until rollback lands: the
// residue record and the flags that the snapshot loader and the guest scope use.
#pragma once
#include <cstdint>

constexpr uint32_t kRbResidueBytes = 18608;

struct RtlRbResidue {
  uint8_t bytes[kRbResidueBytes];
};

void rtl_rb_residue_capture(RtlRbResidue* record);
void rtl_rb_residue_apply(const RtlRbResidue* record);

// Set only for the duration of one rollback load or save.
bool RtlIsRollbackLoad();
bool RtlIsRollbackSave();
