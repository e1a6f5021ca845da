// Error handling: the run-time error handler, the HTML error log and the step map.
#pragma once
