// A stand-in for the short-video platform on 127.0.0.1: an author page whose
// own script asks the work-list API for the next batch when it loads and each
// time it is scrolled to its bottom, the API answering the batches a test
// gives, and media files (plain, gzip- or deflate-encoded, missing, redirected,
// slow). It records every request it sees with its headers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace testing_support {

class HttpServer;

class FakePlatform {
 public:
  enum class Encoding { identity, gzip, deflate };

  struct SeenRequest {
    std::string path;  // without the query
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of header `name` (any case), empty when absent.
    std::string header(const std::string& name) const;
  };

  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Each element is the `aweme_list` of one work-list response, in the order the
  // page asks for them; after the last one the API answers empty lists.
  void set_batches(std::vector<Json> batches);

  // The address of the author page.
  std::string author_page_url() const;

  // Serves `bytes` at /media/<name> (sent with `encoding` applied) and returns
  // its address.
  std::string add_media(const std::string& name, std::string bytes,
                        Encoding encoding = Encoding::identity);
  // /media/<name> answers `status` with a short text body.
  std::string add_status(const std::string& name, int status);
  // /media/<name> answers a redirect to `target`.
  std::string add_redirect(const std::string& name, const std::string& target);
  // /media/<name> sends `bytes` in `pieces` parts with a pause of `gap_seconds`
  // before each part after the first.
  std::string add_slow_media(const std::string& name, std::string bytes, int pieces,
                             double gap_seconds);

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

  std::vector<SeenRequest> requests() const;
  // The requests for `path` (without the query), in arrival order.
  std::vector<SeenRequest> requests_for(const std::string& path) const;

  // Encoders of the two content encodings (stored blocks: valid, not smaller).
  static std::string gzip(const std::string& bytes);
  static std::string deflate(const std::string& bytes);

 private:
  std::unique_ptr<HttpServer> server_;
  mutable std::mutex mutex_;           // also held while a route is added
  std::vector<Json> batches_;          // guarded by mutex_
  std::vector<SeenRequest> requests_;  // guarded by mutex_
};

}  // namespace testing_support
