// The automation library's own error classes. Each shows a message composed
// through the catalogue: a line break, the main text with its "{}" filled, one
// "<label>: <value>" line per detail and the version line last, in the language
// active when the message is read.
//
//   throw BrowserConnectError({Settings::_lang().get(txt::BROWSER_CONNECT_ERR2)},
//                             {{"ADDRESS", address}});
//   throw WaitTimeoutError({}, {{"ARG", tab_id}});
//
// Raised without a main text, an error shows the catalogue entry named after its
// class in upper case ("ELEMENTNOTFOUNDERROR"), looked up when the error is
// made. A class of your own passes its key to the protected constructor:
//
//   class MyLookupError : public automation::ElementNotFoundError {
//    public:
//     MyLookupError(std::vector<common::Value> args = {}, automation::Details kwargs = {})
//         : ElementNotFoundError("MYLOOKUPERROR", std::move(args), std::move(kwargs)) {}
//   };
//
// The failures of the platform itself (bad values, time-outs, files) are the
// standard kinds of common/errors.h, never these classes.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/functions/texts.h"
#include "common/value.h"

namespace automation {

// The base of the library's errors; catching it catches all of them.
class BaseError : public std::exception {
 public:
  explicit BaseError(std::vector<common::Value> args = {}, Details kwargs = {})
      : BaseError("BASEERROR", std::move(args), std::move(kwargs)) {}

  // The message in the active language. The text stays valid and unchanged
  // until this object is destroyed or assigned to (one text is kept per
  // language it was read in), so two threads may read it at once.
  const char* what() const noexcept override;
  // The same message as a new string.
  std::string message() const;

  // The main text and its placeholder values, never empty.
  const std::vector<common::Value>& args() const noexcept { return args_; }
  // The details in the order given (the version line is added when shown).
  const Details& kwargs() const noexcept { return kwargs_; }

  BaseError(const BaseError& other)
      : std::exception(other), args_(other.args_), kwargs_(other.kwargs_) {}
  BaseError& operator=(const BaseError& other);

 protected:
  // `default_key`: the catalogue key whose text is the main text when `args`
  // is empty, by custom the class name in upper case.
  BaseError(std::string_view default_key, std::vector<common::Value> args, Details kwargs);

 private:
  std::vector<common::Value> args_;
  Details kwargs_;

  // Messages already composed, one per table; set once, never changed.
  // shown_mutex_ guards shown_.
  mutable std::mutex shown_mutex_;
  mutable std::array<std::unique_ptr<const std::string>, 2> shown_;
};

#define AUTOMATION_ERROR_CLASS(Name, KEY)                                               \
  class Name : public BaseError {                                                       \
   public:                                                                              \
    explicit Name(std::vector<common::Value> args = {}, Details kwargs = {})            \
        : BaseError(KEY, std::move(args), std::move(kwargs)) {}                         \
                                                                                        \
   protected:                                                                           \
    Name(std::string_view default_key, std::vector<common::Value> args, Details kwargs) \
        : BaseError(default_key, std::move(args), std::move(kwargs)) {}                 \
  }

// A lookup found nothing and its caller asked for an error.
AUTOMATION_ERROR_CLASS(ElementNotFoundError, "ELEMENTNOTFOUNDERROR");
// A JavaScript dialog is open and blocks the command.
AUTOMATION_ERROR_CLASS(AlertExistsError, "ALERTEXISTSERROR");
// The page's script context went away (reload or navigation).
AUTOMATION_ERROR_CLASS(ContextLostError, "CONTEXTLOSTERROR");
// The element's node no longer exists in the document.
AUTOMATION_ERROR_CLASS(ElementLostError, "ELEMENTLOSTERROR");
// A DevTools command failed for a reason no other class names.
AUTOMATION_ERROR_CLASS(CDPError, "CDPERROR");
// The connection to the page is gone.
AUTOMATION_ERROR_CLASS(PageDisconnectedError, "PAGEDISCONNECTEDERROR");
// A page script failed.
AUTOMATION_ERROR_CLASS(JavaScriptError, "JAVASCRIPTERROR");
// The element has no layout box.
AUTOMATION_ERROR_CLASS(NoRectError, "NORECTERROR");
// No browser could be reached or started at the debugging address.
AUTOMATION_ERROR_CLASS(BrowserConnectError, "BROWSERCONNECTERROR");
// The element has nothing to save, or saving failed.
AUTOMATION_ERROR_CLASS(NoResourceError, "NORESOURCEERROR");
// The element cannot be scrolled into view or is covered.
AUTOMATION_ERROR_CLASS(CanNotClickError, "CANNOTCLICKERROR");
// Typing was asked of an element that does not take the keyboard focus
// (disabled, not displayed, not focusable): the keys would reach another
// element. It has no catalogue entry; the library raises it with its text.
AUTOMATION_ERROR_CLASS(ElementNotFocusableError, "ELEMENTNOTFOCUSABLEERROR");
// The document could not be obtained (for callers; the library never raises it).
AUTOMATION_ERROR_CLASS(GetDocumentError, "GETDOCUMENTERROR");
// A wait ran out of time and its caller asked for an error.
AUTOMATION_ERROR_CLASS(WaitTimeoutError, "WAITTIMEOUTERROR");
// The browser refused an address.
AUTOMATION_ERROR_CLASS(IncorrectURLError, "INCORRECTURLERROR");
// The page's storage cannot be reached (an opaque origin).
AUTOMATION_ERROR_CLASS(StorageError, "STORAGEERROR");
// The browser refused a cookie.
AUTOMATION_ERROR_CLASS(CookieFormatError, "COOKIEFORMATERROR");
// The page asked for was not found (for callers; the library never raises it).
AUTOMATION_ERROR_CLASS(TargetNotFoundError, "TARGETNOTFOUNDERROR");
// A locator that cannot be understood.
AUTOMATION_ERROR_CLASS(LocatorError, "LOCATORERROR");
// For callers; it has no catalogue entry, so without a text it shows UNKNOWNERROR.
AUTOMATION_ERROR_CLASS(UnknownError, "UNKNOWNERROR");

#undef AUTOMATION_ERROR_CLASS

}  // namespace automation
