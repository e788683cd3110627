#include <iostream>

#include "automation/session/session_page.h"
#include "download_manager/fetchwell.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: page_download <page address> <file address>\n";
    return 2;
  }
  // An HTTP page with the built-in settings; what it is served sets its cookies.
  auto page = automation::SessionPage::create(false);
  page->get(argv[1]);

  // The page's own download manager: its missions go out with the page's
  // session, cookies, headers and user agent, and save into its download
  // folder unless told otherwise.
  download_manager::Fetchwell& manager = page->download();
  manager.set().save_path("downloads");
  manager.set().if_file_exists().overwrite();
  const auto [result, info] = manager.download(argv[2], {.show_msg = false});
  std::cout << download_manager::result_text(result) << " " << info << "\n";
  return result == download_manager::Result::success ? 0 : 1;
}
