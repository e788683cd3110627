/*
 * Stands between DevTools clients and a browser, passes traffic both ways and keeps a list of the
 * commands the clients sent. An accepted connection reads one HTTP request: a plain one is
 * forwarded and its answer rewritten to name the relay, while an upgrade opens a WebSocket to the
 * browser and then one read loop per direction. Client text goes through the record on its way,
 * where a hook may put further commands ahead of it; the replies to those are held back from the
 * client. Tests query the record while the I/O thread fills it.
 */
#include "tests/support/devtools_relay.h"

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Every connection lives on one I/O thread; only the record is shared with
// the test's threads, under `mutex_`.
class DevToolsRelay::Impl {
 public:
  class Connection;

  // Port 0 lets the system pick a free port, read back in the body. The acceptor listens from here
  // on, so a client that connects before start() waits in the backlog.
  Impl(int browser_port, std::string listen_ip)
      : browser_port_(browser_port),
        listen_ip_(std::move(listen_ip)),
        acceptor_(io_, tcp::endpoint(net::ip::make_address(listen_ip_), 0)) {
    port_ = acceptor_.local_endpoint().port();
  }

  // The first accept is queued before the thread runs, because run() returns at once when it has
  // no work.
  void start() {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Impl();

  tcp::endpoint browser() const {
    return tcp::endpoint(net::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(browser_port_));
  }

  // The browser names itself by the address it was asked on, or by its own;
  // either way the client must read the relay's.
  std::string rewrite(std::string body) const {
    // With the browser on port 9222 and the relay on 4000, "localhost:9222" turns into the relay's
    // IP and 4000. The search goes on behind the inserted text, so a replacement is not scanned
    // again.
    const std::string relay = listen_ip_ + ":" + std::to_string(port_);
    for (const std::string& own : {"127.0.0.1:" + std::to_string(browser_port_),
                                   "localhost:" + std::to_string(browser_port_)}) {
      for (size_t at = body.find(own); at != std::string::npos;
           at = body.find(own, at + relay.size())) {
        body.replace(at, own.size(), relay);
      }
    }
    return body;
  }

  // Records a client's text when it is a command; answers the commands to
  // send ahead of it.
  std::vector<Json> record(const std::string& target, const std::string& text) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is no object, so such
    // text is passed on but not recorded.
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
      return {};
    }
    RelayedCommand command;
    command.target = target;
    if (message.contains("id") && message["id"].is_number_integer()) {
      command.id = message["id"].get<std::int64_t>();
    }
    command.method = message["method"].get<std::string>();
    command.params = message.contains("params") ? message["params"] : Json::object();
    Ahead ahead;
    {
      // The hook is copied under the lock and called outside it, so it may call commands() or
      // count(), which take the same non-recursive mutex, and already finds this command there. It
      // runs on the I/O thread, so a slow hook holds up all traffic.
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
      ahead = ahead_;
    }
    std::vector<Json> extra = ahead ? ahead(command) : std::vector<Json>{};
    // Extra commands go to the session of the command they precede; the caller sets their ids.
    for (auto& e : extra) {
      if (message.contains("sessionId")) e["sessionId"] = message["sessionId"];
    }
    return extra;
  }

  void accept_next();

  net::io_context io_{1};  // first: destroyed last, after every connection it still holds
  int browser_port_;
  std::string listen_ip_;  // before acceptor_, which binds to it
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  // Weak, so that a finished connection can go away; the destructor uses the list to stop the live
  // ones.
  std::vector<std::weak_ptr<Connection>> connections_;  // I/O thread only

  mutable std::mutex mutex_;
  std::vector<RelayedCommand> commands_;  // guarded by mutex_
  Ahead ahead_;                           // guarded by mutex_
};

// Kept alive by its pending operations: their handlers hold a shared pointer, and the object goes
// with the last of them. start() therefore needs an object that a shared_ptr already owns.
class DevToolsRelay::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& owner, tcp::socket socket)
      : owner_(owner), client_http_(std::move(socket)), browser_http_(owner.io_) {}

  void start() {
    http::async_read(client_http_, client_buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->stop();
                       if (websocket::is_upgrade(self->request_)) {
                         self->open_websocket();
                       } else {
                         self->forward_http();
                       }
                     });
  }

  // Breaks both sides at once; safe to call again.
  void stop() {
    client_http_.close();
    browser_http_.close();
    if (client_) beast::get_lowest_layer(*client_).close();
    if (browser_) beast::get_lowest_layer(*browser_).close();
  }

 private:
  using Stream = websocket::stream<beast::tcp_stream>;
  struct Frame {
    std::string data;
    bool text;
  };
  // A side of the relay: `true` the client's, `false` the browser's.
  using Side = bool;
  // A bool, so that !from names the other side and either value can index writes_ and closing_.
  static constexpr Side client_side = true;
  static constexpr Side browser_side = false;

  // ---- HTTP: one request, forwarded, then the connection ends ----

  void forward_http() {
    browser_http_.async_connect(
        owner_.browser(), [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->stop();
          self->request_.keep_alive(false);
          http::async_write(
              self->browser_http_, self->request_, [self](beast::error_code ec, std::size_t) {
                if (ec) return self->stop();
                http::async_read(self->browser_http_, self->browser_buffer_, self->response_,
                                 [self](beast::error_code ec, std::size_t) {
                                   if (ec) return self->stop();
                                   self->answer_client();
                                 });
              });
        });
  }

  void answer_client() {
    // The rewrite may change the body's length, so prepare_payload() has to follow and set
    // Content-Length again.
    response_.body() = owner_.rewrite(std::move(response_.body()));
    response_.prepare_payload();
    response_.keep_alive(false);
    http::async_write(
        client_http_, response_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->stop(); });
  }

  // ---- WebSocket: the browser's handshake first, then the client's ----

  void open_websocket() {
    // From "/devtools/page/AB12" this keeps "AB12", the target that recorded commands are filtered
    // by. The client's socket then moves into client_, which is the way to it from here on.
    std::string path(request_.target());
    target_ = path.substr(path.find_last_of('/') + 1);
    client_.emplace(std::move(client_http_));
    browser_.emplace(owner_.io_);
    beast::get_lowest_layer(*browser_).async_connect(
        owner_.browser(), [self = shared_from_this(), path](beast::error_code ec) {
          if (ec) return self->stop();
          self->browser_->async_handshake(
              self->response_, "127.0.0.1:" + std::to_string(self->owner_.browser_port_), path,
              [self](beast::error_code ec) {
                if (ec) return self->refuse();
                // The client is accepted after the browser, because until then a refusal can still
                // reach it as an ordinary HTTP answer.
                self->client_->async_accept(self->request_, [self](beast::error_code ec) {
                  if (ec) return self->stop();
                  for (Stream* s : {&*self->client_, &*self->browser_}) {
                    // 0 lifts the size limit on incoming messages; without auto-fragmenting, a
                    // message goes out as one frame.
                    s->read_message_max(0);
                    s->auto_fragment(false);
                  }
                  self->read(client_side);
                  self->read(browser_side);
                });
              });
        });
  }

  // The browser refused the handshake: the client gets its answer.
  void refuse() {
    // A failure without an HTTP error, such as a dropped connection, leaves a status below 400
    // that would not read as a refusal, so the client gets a 502.
    if (response_.result_int() < 400) {
      response_ = {};
      response_.result(http::status::bad_gateway);
      response_.body() = "the browser did not accept the connection";
    }
    response_.prepare_payload();
    response_.keep_alive(false);
    http::async_write(
        client_->next_layer(), response_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->stop(); });
  }

  Stream& stream(Side side) { return side == client_side ? *client_ : *browser_; }

  void read(Side from) {
    beast::flat_buffer& buffer = from == client_side ? client_buffer_ : browser_buffer_;
    stream(from).async_read(
        buffer, [self = shared_from_this(), from, &buffer](beast::error_code ec, std::size_t) {
          if (ec) return self->ended(from, ec);
          Frame frame{beast::buffers_to_string(buffer.cdata()), self->stream(from).got_text()};
          buffer.consume(buffer.size());
          if (from == client_side && frame.text) {
            // Recorded before it goes on: the reply cannot overtake the record.
            for (auto& extra : self->owner_.record(self->target_, frame.data)) {
              // Replaces any id the hook gave, so that the reply can be recognised. These frames
              // are queued before the client's own, so the browser gets them first.
              extra["id"] = self->next_own_id_;
              self->own_ids_.insert(self->next_own_id_++);
              self->send(browser_side, Frame{extra.dump(), true});
            }
          } else if (from == browser_side && frame.text && !self->own_ids_.empty() &&
                     self->is_own_reply(frame.data)) {
            return self->read(from);
          }
          self->send(!from, std::move(frame));
          self->read(from);
        });
  }

  // A reply to a command the relay sent itself; it goes no further.
  bool is_own_reply(const std::string& text) {
    // Events carry no id and pass. Erasing the id means that one reply per own command is held
    // back.
    Json reply = Json::parse(text, nullptr, false);
    if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number_integer()) {
      return false;
    }
    return own_ids_.erase(reply["id"].get<std::int64_t>()) > 0;
  }

  void send(Side to, Frame frame) {
    // One write per stream may be in flight. A frame stays at the front of its queue until its
    // write ends, since the buffer points into it; a size of 1 after the push means that nothing
    // was being written.
    auto& queue = writes_[to];
    queue.push_back(std::move(frame));
    if (queue.size() == 1) write_next(to);
  }

  void write_next(Side to) {
    auto& queue = writes_[to];
    stream(to).text(queue.front().text);
    stream(to).async_write(net::buffer(queue.front().data),
                           [self = shared_from_this(), to](beast::error_code ec, std::size_t) {
                             auto& queue = self->writes_[to];
                             queue.pop_front();
                             if (ec) return self->stop();
                             if (!queue.empty()) {
                               self->write_next(to);
                             } else if (self->closing_[to]) {
                               self->close(to);
                             }
                           });
  }

  // A side that closed with a closing handshake gets the other side closed
  // the same way, once what it sent has been passed on; any other end breaks
  // both.
  void ended(Side from, beast::error_code ec) {
    // If the client closes, the browser is marked as closing and closed with the same reason, at
    // once or by write_next() when its queue runs empty. When the browser's read then ends too,
    // its mark is already set and both sockets are dropped.
    if (ec != websocket::error::closed || closing_[from]) return stop();
    closing_[!from] = true;
    reason_ = stream(from).reason();
    if (writes_[!from].empty()) close(!from);
  }

  void close(Side side) {
    stream(side).async_close(reason_,
                             [self = shared_from_this()](beast::error_code) { self->stop(); });
  }

  Impl& owner_;
  beast::tcp_stream client_http_;
  beast::tcp_stream browser_http_;
  beast::flat_buffer client_buffer_;
  beast::flat_buffer browser_buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  std::optional<Stream> client_;
  std::optional<Stream> browser_;
  std::string target_;
  std::deque<Frame> writes_[2];  // indexed by the side written to
  bool closing_[2] = {false, false};
  websocket::close_reason reason_;
  // Ids of the commands sent ahead: far above any client's, and still within
  // the 32 bits the browser takes.
  std::int64_t next_own_id_ = 2'000'000'000;
  std::set<std::int64_t> own_ids_;
};

DevToolsRelay::Impl::~Impl() {
  // Posted, because the sockets belong to the I/O thread. The stop makes run() return even with
  // operations pending, and the join keeps the thread from touching members that are being
  // destroyed.
  net::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : connections_) {
      if (auto connection = weak.lock()) connection->stop();
    }
    io_.stop();
  });
  if (thread_.joinable()) thread_.join();
}

void DevToolsRelay::Impl::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor leads here and ends the chain of accepts.
    if (ec) return;
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections_.push_back(connection);
    connection->start();
    accept_next();
  });
}

DevToolsRelay::DevToolsRelay(int browser_port, std::string listen_ip)
    : impl_(std::make_unique<Impl>(browser_port, std::move(listen_ip))) {
  impl_->start();
}

DevToolsRelay::~DevToolsRelay() = default;

int DevToolsRelay::port() const { return impl_->port_; }

std::string DevToolsRelay::address() const {
  return impl_->listen_ip_ + ":" + std::to_string(impl_->port_);
}

// An empty target matches all connections. Copies are returned, so the caller may keep them while
// the I/O thread adds more.
std::vector<RelayedCommand> DevToolsRelay::commands(const std::string& target) const {
  std::lock_guard lock(impl_->mutex_);
  std::vector<RelayedCommand> found;
  for (const auto& c : impl_->commands_) {
    if (target.empty() || c.target == target) found.push_back(c);
  }
  return found;
}

std::vector<std::string> DevToolsRelay::methods(const std::string& target) const {
  std::vector<std::string> found;
  // commands() takes the lock itself, so neither this method nor count() may hold it.
  for (const auto& c : commands(target)) found.push_back(c.method);
  return found;
}

std::size_t DevToolsRelay::count(const std::string& method, const std::string& target) const {
  std::size_t n = 0;
  for (const auto& c : commands(target)) n += c.method == method ? 1 : 0;
  return n;
}

// Applies to commands that arrive later; one being recorded right now may still use the former
// hook. An empty function turns it off.
void DevToolsRelay::send_ahead(Ahead ahead) {
  std::lock_guard lock(impl_->mutex_);
  impl_->ahead_ = std::move(ahead);
}

void DevToolsRelay::clear() {
  // Forgets the commands but keeps the hook.
  std::lock_guard lock(impl_->mutex_);
  impl_->commands_.clear();
}

}  // namespace testing_support
