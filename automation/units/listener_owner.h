// What the network listener needs of the tab whose traffic it captures, apart
// from the listener itself, so that the tab core's header can name it without
// pulling in the whole listener.
#pragma once

#include <optional>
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
  // The frame whose requests alone a frame's listener passes on: a frame
  // that shares the tab's target sees every frame's traffic. Empty (every
  // request of the target) for a tab and for a frame with a target of its
  // own. Read at each event, so it follows a frame that rebinds.
  virtual std::optional<std::string> listen_frame_filter() const { return std::nullopt; }

 protected:
  ~ListenerOwner() = default;
};

}  // namespace automation
