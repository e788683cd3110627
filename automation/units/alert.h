// The record of a tab's JavaScript dialog: what the open one says, how the
// last one was answered, and the answers prepared for the next one.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace automation {

// A tab's automatic answer to dialogs.
enum class AlertAuto {
  unset,    // follow Settings::auto_handle_alert()
  close,    // never answer automatically on this tab
  accept,   // accept every dialog
  dismiss,  // dismiss every dialog
};

// The automatic answer a browser-wide setting (empty, accept or dismiss) means.
inline AlertAuto alert_auto(std::optional<bool> accept) {
  if (!accept) return AlertAuto::unset;
  return *accept ? AlertAuto::accept : AlertAuto::dismiss;
}

// Made anew at every attachment of a tab. The opening handler runs on the
// connection's immediate thread, the closing one on its event thread, and
// callers read it from theirs: every member takes the record's lock.
class Alert {
 public:
  explicit Alert(AlertAuto automatic = AlertAuto::unset) : auto_(automatic) {}
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  bool activated() const;
  std::optional<std::string> text() const;
  std::optional<std::string> type() const;
  std::optional<std::string> defaultPrompt() const;
  std::optional<bool> response_accept() const;
  std::optional<std::string> response_text() const;
  std::optional<bool> handle_next() const;
  std::optional<std::string> next_text() const;
  AlertAuto automatic() const;

  void set_automatic(AlertAuto automatic);
  // Stores the answer for the next dialog (empty accept clears it).
  void set_next(std::optional<bool> accept, std::optional<std::string> text);
  // Takes the stored answer for the next dialog once.
  std::optional<std::pair<bool, std::optional<std::string>>> take_next();

  // An answer to the open dialog has been sent; the next opening forgets it.
  void mark_answered();
  bool answered() const;

  // "Page.javascriptDialogOpening". Returns the automatic answer in force as
  // the record takes the dialog, read in the same step, so that a setting
  // changed once the dialog is known does not decide it.
  AlertAuto opened(const Json& params);
  // "Page.javascriptDialogClosed". `still_open`: a newer dialog is already
  // open (the connection saw its opening first), so the record stays active.
  void closed(const Json& params, bool still_open);

 private:
  // Guards activated_, answered_, text_, type_, default_prompt_,
  // response_accept_, response_text_, handle_next_, next_text_ and auto_.
  mutable std::mutex mutex_;
  bool activated_ = false;
  bool answered_ = false;
  std::optional<std::string> text_, type_, default_prompt_;
  std::optional<bool> response_accept_;
  std::optional<std::string> response_text_;
  std::optional<bool> handle_next_;
  std::optional<std::string> next_text_;
  AlertAuto auto_;
};

}  // namespace automation
