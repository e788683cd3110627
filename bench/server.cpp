// The pages every contestant of ./dev bench loads, on 127.0.0.1 and a free
// port. Prints "port <n>" once it listens and serves until its standard input
// closes, so it never outlives the runner that started it.
//
//   /plain?i=<k>      a small page with <p id="greeting">
//   /fetch?count=<n>  a page that fetches /data.json <n> times as fast as it
//                     can, 32 at a time, then sets its title to "done"
//   /data.json?i=<k>  a small JSON document naming <k>
#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/http_server.h"

namespace {

constexpr const char* kPlainPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Plain</title></head>
<body><h1>Bench</h1><p id="greeting">Hello from the bench</p></body></html>
)";

// The count is read by the page itself, so no request text reaches the markup.
constexpr const char* kFetchPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fetching</title></head>
<body><p id="progress">0</p>
<script>
(async () => {
  const query = new URLSearchParams(location.search);
  const count = Number(query.get("count")) || 0;
  const run = encodeURIComponent(query.get("run") || "");
  // Many requests in flight (the browser queues those past its six connections),
  // so that the page outruns whoever captures its responses.
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const response = await fetch("/data.json?run=" + run + "&i=" + next++, {cache: "no-store"});
      await response.text();
    }
  };
  await Promise.all(Array.from({length: 32}, worker));
  document.getElementById("progress").textContent = String(count);
  document.title = "done";
})();
</script></body></html>
)";

void no_store(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

}  // namespace

int main() {
  testing_support::HttpServer server;
  auto& routes = server.server();
  routes.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(kPlainPage, "text/html; charset=utf-8");
  });
  routes.Get("/fetch", [](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(kFetchPage, "text/html; charset=utf-8");
  });
  routes.Get("/data.json", [](const httplib::Request& req, httplib::Response& res) {
    // Only digits go back into the document.
    std::string index = req.get_param_value("i");
    if (index.empty() || index.size() > 9 ||
        index.find_first_not_of("0123456789") != std::string::npos) {
      res.status = 400;
      res.set_content("{\"error\":\"i must be a number\"}", "application/json");
      return;
    }
    no_store(res);
    res.set_content("{\"i\":" + index +
                        ",\"kind\":\"bench\",\"items\":[1,2,3,4,5,6,7,8],"
                        "\"text\":\"a short JSON document of a few hundred bytes, like an API "
                        "answer that lists some works\"}",
                    "application/json");
  });

  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  // Serve until the runner closes our input (or goes away).
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
