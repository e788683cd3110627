// A small compressed body that expands to gigabytes is decoded a bounded piece at a time: the
// memory its reader's process peaks at stays near what a plain body takes, however far the
// body expands. Each case runs in a child process of its own, which reads its own peak
// resident size (VmHWM) from /proc/self/status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "http/client.h"
#include "tests/support/misbehaving_server.h"

namespace {

using testing_support::MisbehavingServer;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// `size` zero bytes, compressed a MiB at a time.
std::string zstd_of_zeros(std::uint64_t size) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  const std::string zeros(kMiB, '\0');
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  for (std::uint64_t done = 0; done <= size; done += kMiB) {
    const bool last = done == size;
    ZSTD_inBuffer input{zeros.data(), last ? 0 : kMiB, 0};
    for (bool more = true; more;) {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(context, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) throw std::runtime_error("zstd");
      out.append(buffer.data(), output.pos);
      more = last ? left != 0 : input.pos < input.size;
    }
  }
  ZSTD_freeCCtx(context);
  return out;
}

std::string gzip_of_zeros(std::uint64_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  const std::string zeros(kMiB, '\0');
  std::string out;
  std::string buffer(256 * 1024, '\0');
  for (std::uint64_t done = 0; done <= size; done += kMiB) {
    const bool last = done == size;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(kMiB);
    int code = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      code = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && code != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

// The process's peak resident size so far, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

// Runs `body` in a child process and returns what it wrote (a line), or why it failed.
std::string in_child(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("threw: ") + e.what();
    }
    ::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died with signal " + std::to_string(WTERMSIG(status));
  return said;
}

// Starts the peak from the resident size now, where the kernel allows it.
void restart_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  ::write(fd, "5", 1);
  ::close(fd);
}

struct Bomb {
  const char* encoding;
  std::uint64_t expands_to;
  std::string wire;
};

TEST(DecodeMemory, ABodyThatExpandsToGigabytesIsReadWithinTheUnreadBodyBudget) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the decoder's, nor fits an "
                  "address-space limit";
#endif
  const Bomb bombs[] = {{"zstd", 4096 * kMiB, zstd_of_zeros(4096 * kMiB)},
                        {"gzip", 1024 * kMiB, gzip_of_zeros(1024 * kMiB)}};
  for (const Bomb& bomb : bombs) {
    MisbehavingServer server([&](MisbehavingServer::Connection& c) {
      c.send(MisbehavingServer::response(
          200, bomb.wire, std::string("Content-Encoding: ") + bomb.encoding + "\r\n"));
    });
    const http::RequestOptions options{.headers = {{"Accept-Encoding", bomb.encoding}}};
    // Read as the download manager reads, and piece by piece through `on_chunk`.
    const std::function<std::uint64_t(http::Session&)> readers[] = {
        [&](http::Session& session) {
          auto stream = session.get_stream(server.url(), options);
          std::uint64_t got = 0;
          for (std::string piece; !(piece = stream.read(64 * 1024)).empty();) got += piece.size();
          return got;
        },
        [&](http::Session& session) {
          http::RequestOptions chunked = options;
          std::uint64_t got = 0;
          chunked.on_chunk = [&](const http::Response&, std::string_view piece) {
            got += piece.size();
            return true;
          };
          session.get(server.url(), chunked);
          return got;
        },
    };
    for (std::size_t r = 0; r < std::size(readers); ++r) {
      SCOPED_TRACE(std::string(bomb.encoding) + (r == 0 ? " streamed" : " through on_chunk"));
      const std::string said = in_child([&] {
        http::Session session;
        restart_peak();
        const std::uint64_t before = peak_resident();
        const std::uint64_t got = readers[r](session);
        return std::to_string(got) + " " + std::to_string(peak_resident() - before);
      });
      const std::size_t space = said.find(' ');
      ASSERT_NE(space, std::string::npos) << said;
      EXPECT_EQ(std::stoull(said.substr(0, space)), bomb.expands_to);
      // The unread-body budget (4 MiB), the decoder's window and the transfer's thread;
      // decoding one received piece whole took gigabytes.
      EXPECT_LT(std::stoull(said.substr(space + 1)), 16 * kMiB) << said;
    }
  }
}

TEST(DecodeMemory, RunningOutOfMemoryIsReportedAsThat) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the decoder's, nor fits an "
                  "address-space limit";
#endif
  const std::string wire = gzip_of_zeros(2048 * kMiB);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send(MisbehavingServer::response(200, wire, "Content-Encoding: gzip\r\n"));
  });
  const std::string said = in_child([&] {
    http::Session session;
    // Room for the program and its threads, not for the whole body it asks for at once.
    std::ifstream status("/proc/self/status");
    std::uint64_t size = 0;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) size = std::stoull(line.substr(7)) * 1024;
    const rlimit limit{size + 768 * kMiB, size + 768 * kMiB};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      session.get(server.url());
      return std::string("no error");
    } catch (const http::RequestError& e) {
      return std::string("RequestError: ") + e.what();
    }
  });
  EXPECT_EQ(said, "RequestError: out of memory while receiving the body");
}

}  // namespace
