// The library's pages and HTTP option sets as drivers of a download manager:
//
//   download_manager::Fetchwell manager;
//   manager.set().driver(automation::as_driver(page));     // the page's session, cookies,
//                                                           // headers and address
//   manager.set().driver(automation::as_driver(options));  // a session made of the set
//
// A page's own manager (`page->download()`) is made with the first.
#pragma once

#include <memory>

#include "download_manager/setter.h"

namespace automation {

class BasePage;
class SessionOptions;

// The page as the manager reads it. It holds the page weakly: once the page is gone the
// manager's missions get no cookies and headers of it, and the manager's own defaults.
download_manager::Driver as_driver(const std::shared_ptr<BasePage>& page);
// Each session the manager asks for is a new one of `options.make_session()`, with the
// set's headers put on it.
download_manager::Driver as_driver(std::shared_ptr<SessionOptions> options);

}  // namespace automation
