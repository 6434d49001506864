// Entry point of m4k2_cfg.
#include "cfg_app.h"

wxIMPLEMENT_APP(CfgApp);
