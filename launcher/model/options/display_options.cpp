#include "launcher/model/options/display_options.h"

void launcher_model_apply_renderer_settings(LauncherModel* model) {
  if (!model || !model->host.renderer_offered) return;
}
