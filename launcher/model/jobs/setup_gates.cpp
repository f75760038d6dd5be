#include "launcher/model/jobs/setup_gates.h"

bool launcher_model_bios_missing(const LauncherModel* model) {
  return model && model->host.bios_required && !model->bios_not_needed && !model->bios_ready;
}
