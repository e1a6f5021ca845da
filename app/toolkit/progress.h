// Progress of a long run inside an event handler: the window stays painted and the user can
// cancel the run.
#pragma once

namespace kv::tk {

class Progress {
 public:
  virtual ~Progress() = default;
  // Reports the share of the work done (0 to 1). Returns false once the user asked to cancel;
  // the work should then stop soon and return.
  virtual bool report(double fraction) = 0;
};

}  // namespace kv::tk
