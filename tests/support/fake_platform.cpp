/*
 * Runs a local HTTP server with an author page, a JSON work-list endpoint and the media routes a
 * test registers. The page's script fetches the endpoint with a growing max_cursor, which the
 * endpoint uses as an index into batches_. Before routing, a hook stores a copy of each request
 * for requests and requests_for to hand out. The serving side and the test's thread share batches_
 * and requests_, so both are reached under mutex_.
 */
#include "tests/support/fake_platform.h"

#include <strings.h>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/support/http_server.h"

namespace testing_support {

namespace {

// The script ignores has_more, so scrolling past the last batch still sends requests. Two scrolls
// to the bottom during the first fetch raise wanted to 3; the running loop then asks for cursors 1
// and 2, while loading keeps a second loop from starting. A failed fetch leaves cursor unchanged,
// so the next scroll asks for the same batch again.
constexpr const char* kAuthorPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>author</title></head>
<body style="margin:0">
<div id="works"></div>
<div id="filler" style="height:3000px"></div>
<script>
// Batches asked for so far, and wanted: one when the page loads and one more
// each time the view reaches the bottom. Asked for one after another.
let cursor = 0;
let wanted = 1;
let loading = false;
const filler = document.getElementById('filler');
async function more() {
  if (loading) return;
  loading = true;
  try {
    while (cursor < wanted) {
      const response = await fetch('/aweme/v1/web/aweme/post/?max_cursor=' + cursor);
      await response.json();
      cursor += 1;
    }
  } finally {
    loading = false;
  }
}
window.addEventListener('scroll', () => {
  if (window.innerHeight + window.scrollY < document.documentElement.scrollHeight - 2) return;
  // Taller at once, so that the next scroll to the bottom moves the view again
  // even while this batch is still on its way.
  filler.style.height = (filler.offsetHeight + 3000) + 'px';
  wanted += 1;
  more();
});
more();
</script>
</body></html>
)HTML";

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Checksum for the zlib trailer. a starts at 1, so the single byte 97 gives a = 98 and b = 98,
// hence 0x00620062.
std::uint32_t adler32(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Raw deflate data made of stored blocks.
std::string stored_blocks(const std::string& bytes) {
  std::string out;
  std::size_t offset = 0;
  // The body runs once even for empty input, because the stream needs a final block: 01 00 00 FF
  // FF.
  do {
    // A stored block's length field has 16 bits, so 70000 bytes become a block of 65535 and a last
    // one of 4465.
    const std::size_t length = std::min<std::size_t>(65535, bytes.size() - offset);
    const bool last = offset + length == bytes.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    // The length is repeated with its bits inverted, as deflate requires: 5 is written 05 00 FA
    // FF.
    out.push_back(static_cast<char>(~length & 0xFF));
    out.push_back(static_cast<char>((~length >> 8) & 0xFF));
    out.append(bytes, offset, length);
    offset += length;
  } while (offset < bytes.size());
  return out;
}

void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Registers a route under `mutex`, the lock the pre-routing handler takes on
// the serving thread before any route runs: so what the route holds, written on
// the test's thread, is seen as written before the serving thread reads it.
// Without it ThreadSanitizer cannot see that order (the serving library is not
// instrumented) and reports every word of a large body, for seconds a file.
void add_route(std::mutex& mutex, httplib::Server& server, const std::string& path,
               httplib::Server::Handler handler) {
  std::lock_guard lock(mutex);
  server.Get(path, std::move(handler));
}

}  // namespace

std::string FakePlatform::SeenRequest::header(const std::string& name) const {
  // For a repeated header the first one recorded wins.
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

std::string FakePlatform::gzip(const std::string& bytes) {
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += stored_blocks(bytes);
  // The trailer describes the unencoded bytes: their checksum, then their size modulo 2^32.
  append_le32(out, crc32(bytes));
  append_le32(out, static_cast<std::uint32_t>(bytes.size()));
  return out;
}

// In HTTP, deflate means the zlib format: a two-byte header, raw deflate data and an Adler-32
// checksum, highest byte first, unlike gzip's trailer.
std::string FakePlatform::deflate(const std::string& bytes) {
  std::string out("\x78\x01", 2);
  out += stored_blocks(bytes);
  const std::uint32_t check = adler32(bytes);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((check >> (8 * i)) & 0xFF));
  return out;
}

FakePlatform::FakePlatform() : server_(std::make_unique<HttpServer>()) {
  auto& server = server_->server();
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    SeenRequest seen;
    seen.path = request.path;
    const auto query = request.target.find('?');
    if (query != std::string::npos) seen.query = request.target.substr(query + 1);
    for (const auto& [key, value] : request.headers) seen.headers.emplace_back(key, value);
    // Released on return, before a route runs; the work-list route takes the same non-recursive
    // mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/user/fake-author", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kAuthorPage, "text/html; charset=utf-8");
  });
  // With two batches, cursor 0 gives the first with has_more true, 1 gives the second with
  // has_more false, and 2 gives an empty list.
  server.Get("/aweme/v1/web/aweme/post/",
             [this](const httplib::Request& request, httplib::Response& response) {
               std::size_t cursor = 0;
               if (request.has_param("max_cursor"))
                 cursor = std::stoul(request.get_param_value("max_cursor"));
               Json page = Json::object();
               page["status_code"] = 0;
               {
                 std::lock_guard lock(mutex_);
                 page["aweme_list"] = cursor < batches_.size() ? batches_[cursor] : Json::array();
                 // Adding to cursor, rather than taking 1 from the unsigned size, keeps this right
                 // when there are no batches.
                 page["has_more"] = cursor + 1 < batches_.size();
               }
               page["max_cursor"] = cursor + 1;
               response.set_content(page.dump(), "application/json");
             });
}

FakePlatform::~FakePlatform() = default;

void FakePlatform::set_batches(std::vector<Json> batches) {
  std::lock_guard lock(mutex_);
  batches_ = std::move(batches);
}

std::string FakePlatform::author_page_url() const { return url("/user/fake-author"); }

std::string FakePlatform::url(const std::string& path) const { return server_->url(path); }

std::string FakePlatform::add_media(const std::string& name, std::string bytes, Encoding encoding) {
  const std::string path = "/media/" + name;
  if (encoding == Encoding::gzip) bytes = gzip(bytes);
  if (encoding == Encoding::deflate) bytes = deflate(bytes);
  add_route(mutex_, server_->server(), path,
            [bytes, encoding](const httplib::Request&, httplib::Response& response) {
              if (encoding == Encoding::gzip) response.set_header("Content-Encoding", "gzip");
              if (encoding == Encoding::deflate) response.set_header("Content-Encoding", "deflate");
              response.set_content(bytes, "application/octet-stream");
            });
  return url(path);
}

std::string FakePlatform::add_status(const std::string& name, int status) {
  const std::string path = "/media/" + name;
  add_route(mutex_, server_->server(), path,
            [status](const httplib::Request&, httplib::Response& response) {
              response.status = status;
              response.set_content("no such file", "text/plain");
            });
  return url(path);
}

std::string FakePlatform::add_redirect(const std::string& name, const std::string& target) {
  const std::string path = "/media/" + name;
  add_route(mutex_, server_->server(), path,
            [target](const httplib::Request&, httplib::Response& response) {
              response.set_redirect(target);
            });
  return url(path);
}

std::string FakePlatform::add_slow_media(const std::string& name, std::string bytes, int pieces,
                                         double gap_seconds) {
  const std::string path = "/media/" + name;
  add_route(
      mutex_, server_->server(), path,
      [bytes, pieces, gap_seconds](const httplib::Request&, httplib::Response& response) {
        // Rounded up so that no remainder is left over: 10 bytes in 3 pieces go out as 4, 4 and 2.
        // pieces must be at least 1.
        const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
        // The provider runs after this handler returns, so it holds its own copy of bytes. It is
        // called with the next offset until the full size is sent, and works out each part from
        // that offset alone.
        response.set_content_provider(
            bytes.size(), "application/octet-stream",
            [bytes, piece, gap_seconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(gap_seconds));
              const std::size_t length = std::min(piece, bytes.size() - offset);
              return sink.write(bytes.data() + offset, length);
            });
      });
  return url(path);
}

std::vector<FakePlatform::SeenRequest> FakePlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakePlatform::SeenRequest> FakePlatform::requests_for(const std::string& path) const {
  std::vector<SeenRequest> found;
  // requests() takes the lock, so this function must not hold it; entries can be moved out because
  // the list is this call's own copy.
  for (auto& request : requests())
    if (request.path == path) found.push_back(std::move(request));
  return found;
}

}  // namespace testing_support
