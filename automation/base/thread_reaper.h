// Joins the threads that nobody else can: a thread on which its own owner
// was destroyed (a connection whose last reference dropped on one of its
// threads, a tab torn down by one of its background scripts) cannot join
// itself. Left detached, such a thread may still be unwinding when the process
// exits and races the destruction of the process's statics. Handed over here,
// it is joined once it has ended: the ended ones each time another is handed
// over, the rest when the process exits.
//
//   if (worker.get_id() == std::this_thread::get_id()) {
//     adopt_current_thread(std::move(worker));
//   }
//   ...
//   // as the thread's very last step:
//   current_thread_ends();
#pragma once

#include <thread>

namespace automation {

// Takes `thread`, which must be the calling thread, to be joined later.
void adopt_current_thread(std::thread thread);

// Marks the calling thread, if it was adopted, as ended: whoever joins it
// next does not wait. Call it as the thread's last step; nothing else.
void current_thread_ends() noexcept;

}  // namespace automation
