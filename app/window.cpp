/*
 * Builds the Tk window and carries work between its thread and one detached worker per task. The
 * start button checks the inputs, sets the busy flag and launches run_task, which scans the author
 * page and then downloads the works. The worker does not touch Tk itself: log lines, message boxes
 * and the return to idle are posted to Tcl's event queue and run on the window's thread in posting
 * order. The last step a task posts is end_task, which makes the start button usable again.
 */
#include "app/window.h"

#include <tcl.h>

#include <exception>
#include <future>
#include <iostream>
#include <system_error>
#include <utility>
#include <variant>

#include "app/author_scanner.h"
#include "app/browser_setup.h"
#include "app/folder_lock.h"
#include "app/scan_task.h"
#include "app/tcl_words.h"
#include "app/work_download.h"

namespace reelharbor {

namespace {

constexpr const char* kSelectFolderCommand = "::reelharbor::select_folder";
constexpr const char* kStartCommand = "::reelharbor::start_thread";

// A step queued for the window's thread. Tcl frees the event; the step is ours.
struct WindowStep {
  // Has to stay the first member: Tcl knows only the header's address, and run_window_step casts
  // that address back to the whole WindowStep.
  Tcl_Event header;
  std::function<void()>* step;
};

int run_window_step(Tcl_Event* event, int /*flags*/) {
  // Takes ownership before the step runs, so the function object is freed even when the step
  // throws.
  std::unique_ptr<std::function<void()>> step(reinterpret_cast<WindowStep*>(event)->step);
  // Tcl's C code calls this function, so an exception must not leave it.
  try {
    (*step)();
  } catch (const std::exception& error) {
    std::cerr << "window step failed: " << error.what() << '\n';
  }
  // 1 tells Tcl that the event is done and can be freed. With 0 it would stay queued and run again
  // with a step already deleted.
  return 1;
}

// Tk runs the buttons' handlers through these. An error inside a handler only
// goes to standard error; the window stays usable.
template <void (ReelharborApp::*handler)()>
int handler_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  try {
    (static_cast<ReelharborApp*>(data)->*handler)();
  } catch (const std::exception& error) {
    std::cerr << "handler failed: " << error.what() << '\n';
  }
  // Success is reported even after a caught exception, so Tk does not raise its own background
  // error for it.
  return TCL_OK;
}

const char* icon_of(BoxKind kind) {
  switch (kind) {
    case BoxKind::warning:
      return "warning";
    case BoxKind::error:
      return "error";
    case BoxKind::info:
      break;
  }
  return "info";
}

}  // namespace

// Has to run on the thread that serves the window's events. That thread is noted twice: the
// standard id is for comparing in on_window_thread, Tcl's id for queueing in post.
ReelharborApp::ReelharborApp(Tcl_Interp* root, ScannerFactory make_scanner)
    : root_(root),
      make_scanner_(std::move(make_scanner)),
      window_thread_(std::this_thread::get_id()),
      window_thread_id_(Tcl_GetCurrentThread()) {
  if (!make_scanner_) make_scanner_ = [] { return std::make_unique<BrowserAuthorScanner>(); };
  tcl::call(root_, {"wm", "title", ".", "Reelharbor (GUI版)"});
  tcl::call(root_, {"wm", "geometry", ".", "600x550"});
  tcl::set_var(root_, url_var, "");
  // The entries made in create_widgets are tied to these variables, so the count entry opens
  // showing 10.
  tcl::set_var(root_, count_var, "10");
  tcl::set_var(root_, save_path_var, "");
  is_running_ = false;
  // Both commands carry a bare pointer to this object, which is why the destructor has to delete
  // them.
  Tcl_CreateObjCommand(root_, kSelectFolderCommand, handler_command<&ReelharborApp::select_folder>,
                       this, nullptr);
  Tcl_CreateObjCommand(root_, kStartCommand, handler_command<&ReelharborApp::start_thread>, this,
                       nullptr);
  create_widgets();
}

ReelharborApp::~ReelharborApp() {
  *alive_ = false;
  // An interpreter already deleted takes its commands with it, so they are removed here only while
  // it still lives.
  if (!Tcl_InterpDeleted(root_)) {
    Tcl_DeleteCommand(root_, kSelectFolderCommand);
    Tcl_DeleteCommand(root_, kStartCommand);
  }
}

void ReelharborApp::create_widgets() {
  auto tk = [this](std::initializer_list<std::string_view> words) { tcl::call(root_, words); };
  auto heading = [&](const char* path, const char* text) {
    tk({"label", path, "-text", text});
    // "10 0" is one word that Tk reads as a pair: 10 pixels above the label and none below, which
    // keeps the heading close to its entry.
    tk({"pack", path, "-anchor", "w", "-padx", "10", "-pady", "10 0"});
  };
  auto entry_row = [&](const char* path, std::string_view var) {
    tk({"entry", path, "-textvariable", var, "-width", "60"});
    tk({"pack", path, "-padx", "10", "-pady", "5", "-fill", "x"});
  };

  heading(".label_url", "1. 作者主页链接:");
  entry_row(".entry_url", url_var);
  heading(".label_count", "2. 爬取视频个数:");
  entry_row(".entry_count", count_var);
  heading(".label_path", "3. 保存路径:");

  tk({"frame", ".frame_path"});
  tk({"pack", ".frame_path", "-padx", "10", "-pady", "5", "-fill", "x"});
  // Read-only stops typing, but the entry still follows its variable, so a folder stored by
  // select_folder shows up here.
  tk({"entry", ".frame_path.entry_path", "-textvariable", save_path_var, "-state", "readonly"});
  tk({"pack", ".frame_path.entry_path", "-side", "left", "-fill", "x", "-expand", "1"});
  tk({"button", ".frame_path.btn_browse", "-text", "选择文件夹", "-command", kSelectFolderCommand});
  tk({"pack", ".frame_path.btn_browse", "-side", "right", "-padx", "5 0"});

  tk({"button", btn_start, "-text", "开始下载", "-command", kStartCommand, "-bg", "#4CAF50", "-fg",
      "white", "-font", "Arial 12 bold"});
  tk({"pack", btn_start, "-padx", "50", "-pady", "15", "-fill", "x"});

  tk({"label", ".label_log", "-text", "运行日志:"});
  tk({"pack", ".label_log", "-anchor", "w", "-padx", "10"});

  // A text box with its scroll bar on the right, placed as one control.
  tk({"frame", ".log_text"});
  // This word is the start of a command: Tk adds the scroll arguments when the bar moves, as in
  // ".log_text.text yview moveto 0.5". The text widget may therefore be created after it.
  tk({"scrollbar", ".log_text.vbar", "-command", ".log_text.text yview"});
  tk({"text", log_text, "-height", "15", "-state", "disabled", "-yscrollcommand",
      ".log_text.vbar set"});
  // Packed before the text so that the bar keeps its width when the window gets narrow; the packer
  // gives space in packing order.
  tk({"pack", ".log_text.vbar", "-side", "right", "-fill", "y"});
  tk({"pack", log_text, "-side", "left", "-fill", "both", "-expand", "1"});
  tk({"pack", ".log_text", "-padx", "10", "-pady", "5", "-fill", "both", "-expand", "1"});
}

void ReelharborApp::log(const std::string& message) {
  if (on_window_thread()) {
    append_log(message);
  } else {
    // The message is copied into the step, since the caller's string may be gone by the time the
    // step runs.
    post([this, message] { append_log(message); });
  }
}

void ReelharborApp::append_log(const std::string& message) {
  // A disabled Tk text ignores insertions from the program as well as from the user, so it is
  // opened for the insert and closed again after it.
  tcl::call(root_, {log_text, "configure", "-state", "normal"});
  tcl::call(root_, {log_text, "insert", "end", message + "\n"});
  tcl::call(root_, {log_text, "see", "end"});
  tcl::call(root_, {log_text, "configure", "-state", "disabled"});
}

void ReelharborApp::select_folder() {
  // Kept as Tcl gave it: the folder shows in the entry exactly as chosen.
  if (Tcl_EvalObjEx(root_, Tcl_NewStringObj("tk_chooseDirectory", -1), TCL_EVAL_GLOBAL) != TCL_OK)
    throw tcl::last_error(root_);
  Tcl_Obj* chosen = Tcl_GetObjResult(root_);
  int length = 0;
  Tcl_GetStringFromObj(chosen, &length);
  // A cancelled chooser returns an empty text; the folder chosen earlier then stays.
  if (length == 0) return;
  const std::string var(save_path_var);
  if (!Tcl_SetVar2Ex(root_, var.c_str(), nullptr, chosen, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw tcl::last_error(root_);
}

void ReelharborApp::start_thread() {
  if (is_running_) {
    show_box(busy_box());
    return;
  }
  const auto checked = check_inputs(tcl::get_var(root_, url_var), tcl::get_var(root_, count_var),
                                    tcl::get_var(root_, save_path_var), browser_path());
  // check_inputs gives either a box saying what is wrong or the inputs to run with. A box ends the
  // attempt before the flag or the button has changed.
  if (const auto* box = std::get_if<MessageBox>(&checked)) {
    show_box(*box);
    return;
  }
  const TaskInputs inputs = std::get<TaskInputs>(checked);
  // Set here and not in the worker, so a second press handled before the worker gets going already
  // finds the task busy.
  is_running_ = true;
  tcl::call(root_, {btn_start, "configure", "-state", "disabled", "-text", "正在运行..."});
  tcl::call(root_, {log_text, "configure", "-state", "normal"});
  tcl::call(root_, {log_text, "delete", "1.0", "end"});
  tcl::call(root_, {log_text, "configure", "-state", "disabled"});
  try {
    // Nothing waits for the task: closing the window ends the process at once.
    std::thread(&ReelharborApp::run_task, this, inputs.target_url, inputs.target_count,
                inputs.save_root)
        .detach();
  } catch (const std::system_error& error) {
    // No thread was started, so no run_task will post end_task; the window is returned to idle
    // here instead.
    append_log(std::string("发生严重错误: ") + error.what());
    end_task();
  }
}

bool ReelharborApp::download_file(const std::string& url, const std::filesystem::path& filepath,
                                  const std::string& mark) {
  // The qualified name reaches the free function; the plain one would find this member.
  return reelharbor::download_file(url, filepath, [this](const std::string& m) { log(m); },
                                   {.work_mark = mark});
}

void ReelharborApp::run_task(std::string target_url, std::uint64_t target_count,
                             std::string save_root) {
  const LogFn to_log = [this](const std::string& message) { log(message); };
  const auto folder_in_use = [this] { show_box_and_wait(folder_in_use_box()); };
  try {
    // The download phase takes the folder; this only spares a task that
    // could not have it the scan.
    if (FolderLock::held_elsewhere(std::filesystem::path(save_root))) {
      // Order matters for the user: the line is queued, then the box is shown and waited for, and
      // only after it is closed does end_task free the start button.
      log(std::string(kFolderInUseLine));
      folder_in_use();
      post([this] { end_task(); });
      return;
    }
    // Made on the worker and destroyed on leaving the try block, also by an exception, so it is
    // gone before end_task is posted and another task can start.
    const std::unique_ptr<AuthorScanner> scanner = make_scanner_();
    const TaskInputs inputs{target_url, target_count, save_root};
    run_scan_task(
        *scanner, BrowserSetup{browser_path(), browser_arguments()}, inputs, to_log,
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
        [&](std::vector<Json> works) {
          // Cuts the works to target_count itself: with 12 works and a count of 10, the first 10
          // handed over are kept.
          run_download_phase(
              std::move(works), target_count, save_root,
              {.log = to_log,
               .download_file =
                   [this](const std::string& url, const std::filesystem::path& path,
                          const std::string& mark) { return download_file(url, path, mark); },
               .show_completion =
                   [this] {
                     // Holds the worker until the user closes the box, so the start button stays
                     // disabled for that long.
                     show_box_and_wait({BoxKind::info, "完成", "全部下载任务已结束！"});
                   },
               .show_folder_in_use = folder_in_use});
        });
  } catch (const std::exception& error) {
    log(std::string("发生严重错误: ") + error.what());
  }
  // Reached after success and after a caught exception alike. Being posted last, it runs behind
  // the task's log lines, so they are all in the pane when the button comes back.
  post([this] { end_task(); });
}

void ReelharborApp::show_box(const MessageBox& box) {
  // tk_messageBox returns once the user has closed the box; show_box_and_wait relies on that.
  tcl::call(root_, {"tk_messageBox", "-icon", icon_of(box.kind), "-type", "ok", "-title", box.title,
                    "-message", box.text});
}

void ReelharborApp::show_box_and_wait(const MessageBox& box) {
  // On the window's thread, waiting for a posted step would block the very thread that has to run
  // it, so the box is shown directly.
  if (on_window_thread()) {
    show_box(box);
    return;
  }
  std::promise<void> closed;
  auto done = closed.get_future();
  post([this, box, &closed] {
    try {
      show_box(box);
    } catch (...) {
      // The waiting worker has to be released on failure too, or it would wait forever. The
      // exception then goes on to run_window_step, which reports it.
      closed.set_value();
      throw;
    }
    closed.set_value();
  });
  done.wait();
}

void ReelharborApp::end_task() {
  // Flag and button change in one step on the window's thread, so no button press is handled
  // between the two.
  is_running_ = false;
  tcl::call(root_, {btn_start, "configure", "-state", "normal", "-text", "开始下载"});
}

void ReelharborApp::post(std::function<void()> step) {
  // Tcl frees the event with its own allocator, so it has to come from Tcl_Alloc. No destructor
  // runs then, which is why the step is held by pointer and deleted by run_window_step.
  auto* event = static_cast<WindowStep*>(static_cast<void*>(Tcl_Alloc(sizeof(WindowStep))));
  event->header.proc = run_window_step;
  event->header.nextPtr = nullptr;
  // A step that arrives after the window's controller is gone is dropped.
  event->step = new std::function<void()>([alive = alive_, step = std::move(step)] {
    if (*alive) step();
  });
  // Tail of one queue: steps run in the order they were posted. Once queued,
  // the step may run and the controller be gone before this returns, so
  // nothing of it is read after the queueing.
  const auto thread = window_thread_id_;
  Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a thread asleep in its event loop; without the alert the step
  // could sit there until some other event arrives.
  Tcl_ThreadAlert(thread);
}

}  // namespace reelharbor
