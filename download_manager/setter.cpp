#include "download_manager/setter.h"

#include "download_manager/fetchwell.h"

namespace download_manager {

void Setter::driver(Driver driver) {
  if (auto* session = std::get_if<std::shared_ptr<http::Session>>(&driver); session && *session)
    _fetchwell._set_session(*session);
  else
    _fetchwell._set_session(std::make_shared<http::Session>());
}

}  // namespace download_manager
