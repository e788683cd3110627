// What the network listener needs of the tab whose traffic it captures, apart
// from the listener itself, so that the tab core's header can name it without
// pulling in the whole listener.
#pragma once

#include <string>

namespace automation {

// What the listener reads of the tab (or frame) whose traffic it captures. The
// owner outlives its listener.
class ListenerOwner {
 public:
  // The id of the tab, stamped on every packet.
  virtual std::string listen_tab_id() const = 0;
  // The DevTools target the listener's connection attaches to.
  virtual std::string listen_target_id() const = 0;
  // The browser's full "ws://" endpoint the listener connects to.
  virtual std::string listen_address() const = 0;

 protected:
  ~ListenerOwner() = default;
};

}  // namespace automation
