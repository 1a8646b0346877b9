// Commands the application sends to its window. The SDL program implements them; tests
// record them. GUI thread.
#pragma once

namespace kestrune {

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual void close() = 0;
  virtual void minimize() = 0;
};

}  // namespace kestrune
