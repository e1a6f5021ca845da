// Error handling: the run-time error handler, the HTML error log and the step map.
#pragma once

#include "errors/error_handler.h"
#include "errors/html_log.h"
#include "errors/step_map.h"
