/*
 * Accepts WebSocket clients on a loopback port, queues each text they send for the test to read,
 * and writes back what the responder returns. A connection goes from accept_next to a Session,
 * which reads the HTTP request, refuses or upgrades it, then alternates between reading a command
 * and queueing its answers. Sessions are touched on the I/O thread alone, so send and
 * drop_connections post their work and return before it is done. The refusal status and the
 * responder are shared with the test's threads under mutex_.
 */
#include "tests/support/fake_devtools.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/blocking_queue.h"

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Everything runs on one I/O thread; the public members post work to it.
class FakeDevTools::Impl {
 public:
  class Session;

  Impl() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
  }

  // The first accept is queued before the thread starts, because io_.run() returns at once when it
  // finds no work.
  void start() {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }

  // The sockets are closed on the I/O thread, where their handlers run, and the join comes before
  // the members those handlers use are destroyed.
  ~Impl() {
    net::post(io_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      drop_all();
      io_.stop();
    });
    if (thread_.joinable()) thread_.join();
  }

  void accept_next();
  void drop_all();

  std::vector<std::string> respond(const Json& command) {
    Responder responder;
    {
      // The responder is copied under the lock and called after its release, so one that is slow
      // or calls set_responder itself does not block on this mutex.
      std::lock_guard lock(mutex_);
      responder = responder_;
    }
    if (responder) return responder(command);
    if (!command.is_object() || !command.contains("id")) return {};
    return {Json{{"id", command["id"]}, {"result", Json::object()}}.dump()};
  }

  net::io_context io_{1};
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::shared_ptr<Session>> sessions_;  // I/O thread only

  std::mutex mutex_;
  int refuse_status_ = 0;  // guarded by mutex_
  Responder responder_;    // guarded by mutex_

  common::BlockingQueue<std::string> received_;
};

class FakeDevTools::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& owner, tcp::socket socket) : owner_(owner), ws_(std::move(socket)) {}

  void start() {
    // The request is read here rather than by the WebSocket accept, so that on_request can still
    // answer with a plain HTTP status.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->on_request();
                     });
  }

  // Texts sent during the handshake wait for its end: a client may see the
  // handshake complete before this side does.
  void send(std::string text) {
    if (state_ == State::closed) return;
    writes_.push_back(std::move(text));
    // Beast allows one write at a time; a size of 1 after the push means none is in flight. Of
    // three texts sent in a row the first starts writing, and each completion starts the next.
    if (state_ == State::open && writes_.size() == 1) write_next();
  }

  void drop() {
    // Marked closed first, so that later sends are ignored.
    state_ = State::closed;
    beast::error_code ignored;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().socket().close(ignored);
  }

 private:
  void on_request() {
    int refuse;
    {
      std::lock_guard lock(owner_.mutex_);
      refuse = owner_.refuse_status_;
    }
    if (refuse != 0) {
      state_ = State::closed;
      // The completion handler holds the response, because async_write refers to it until the
      // write ends.
      auto response = std::make_shared<http::response<http::string_body>>(
          static_cast<http::status>(refuse), request_.version());
      response->set(http::field::content_type, "text/plain");
      response->body() = "refused by the test";
      response->prepare_payload();
      response->keep_alive(false);
      http::async_write(
          ws_.next_layer(), *response,
          [self = shared_from_this(), response](beast::error_code, std::size_t) { self->drop(); });
      return;
    }
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        self->state_ = State::closed;
        return;
      }
      self->state_ = State::open;
      self->ws_.text(true);
      self->ws_.read_message_max(0);
      // send only queued these texts while the handshake ran, so the first write has to be started
      // here.
      if (!self->writes_.empty()) self->write_next();
      self->read_next();
    });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->state_ = State::closed;
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.cdata());
      // Without this the next message would be appended to this one.
      self->buffer_.consume(self->buffer_.size());
      Json command;
      try {
        command = Json::parse(text);
      } catch (const std::exception&) {
      }
      // Text that is not JSON is recorded too. Recording comes before the responder runs, so
      // next_received may return a text whose answer is yet to be sent.
      self->owner_.received_.push(text);
      for (auto& answer : self->owner_.respond(command)) self->send(std::move(answer));
      self->read_next();
    });
  }

  void write_next() {
    // The buffer only points at the front text, which therefore stays in the deque until the write
    // ends; push_back on a deque does not move it.
    ws_.async_write(net::buffer(writes_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writes_.pop_front();
                      if (ec) {
                        self->writes_.clear();
                        return;
                      }
                      if (!self->writes_.empty()) self->write_next();
                    });
  }

  Impl& owner_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::deque<std::string> writes_;
  enum class State { handshake, open, closed } state_ = State::handshake;
};

void FakeDevTools::Impl::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor in the destructor ends the pending accept with an error, and the loop
    // stops here.
    if (ec) return;
    auto session = std::make_shared<Session>(*this, std::move(socket));
    sessions_.push_back(session);
    session->start();
    accept_next();
  });
}

void FakeDevTools::Impl::drop_all() {
  for (auto& session : sessions_) session->drop();
}

FakeDevTools::FakeDevTools() : impl_(std::make_unique<Impl>()) { impl_->start(); }

FakeDevTools::~FakeDevTools() = default;

int FakeDevTools::port() const { return impl_->port_; }

std::string FakeDevTools::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port_) + path;
}

void FakeDevTools::refuse_handshakes(int status) {
  std::lock_guard lock(impl_->mutex_);
  impl_->refuse_status_ = status;
}

void FakeDevTools::set_responder(Responder responder) {
  std::lock_guard lock(impl_->mutex_);
  impl_->responder_ = std::move(responder);
}

std::optional<std::string> FakeDevTools::next_received(double timeout) {
  return impl_->received_.pop(timeout);
}

void FakeDevTools::send(const std::string& text) {
  net::post(impl_->io_, [impl = impl_.get(), text] {
    for (auto& session : impl->sessions_) session->send(text);
  });
}

void FakeDevTools::drop_connections() {
  net::post(impl_->io_, [impl = impl_.get()] { impl->drop_all(); });
}

}  // namespace testing_support
