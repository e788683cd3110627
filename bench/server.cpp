// The pages every contestant of ./dev bench loads, on 127.0.0.1 and a free
// port. Prints "port <n>" once it listens and serves until its standard input
// closes, so it never outlives the runner that started it.
//
//   /plain?i=<k>      a small page with <p id="greeting">
//   /input            a page with one focused text input, <input id="field">
//   /fetch?count=<n>  a page that fetches /data.json <n> times as fast as it
//                     can, 32 at a time, then sets its title to "done"
//   /data.json?i=<k>  a small JSON document naming <k>
//   /many?i=<k>       a page of 2,000 elements
//   /big?run=<r>      a page that fetches /big.json once, then sets its title to "done"
//   /big.json         one JSON document of 8 MiB
//   /wide?i=<k>       100 elements <div class="wide">, each with an attribute of 100 KB
//   /bigattr?i=<k>    one element <div id="big"> with an attribute of 8 MiB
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

constexpr const char* kInputPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Input</title></head>
<body><input id="field" autocomplete="off" autofocus></body></html>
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

constexpr const char* kBigPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fetching</title></head>
<body><script>
(async () => {
  const run = encodeURIComponent(new URLSearchParams(location.search).get("run") || "");
  const response = await fetch("/big.json?run=" + run, {cache: "no-store"});
  await response.text();
  document.title = "done";
})();
</script></body></html>
)";

// Some 2,000 elements: 999 list items, each holding a <span>, and the page around them.
std::string many_page() {
  std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Many</title></head>\n"
      "<body><p id=\"greeting\">Hello from the bench</p><ul>\n";
  for (int i = 0; i < 999; ++i)
    page += "<li class=\"item\"><span>item " + std::to_string(i) + "</span></li>\n";
  page += "</ul></body></html>\n";
  return page;
}

// Elements whose attributes outweigh everything else about them: `count`
// divs marked by the attribute `mark`, each with a `data-heavy` attribute of
// `size` characters that ends in its index, and the index as its text.
std::string heavy_page(int count, std::size_t size, const std::string& mark) {
  std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Heavy</title></head>\n"
      "<body>\n";
  for (int i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    std::string value(size - index.size(), 'w');
    value += index;
    page += "<div " + mark + " data-heavy=\"" + value + "\">" + index + "</div>\n";
  }
  page += "</body></html>\n";
  return page;
}

// 8 MiB exactly: {"items":[...]} padded with one string.
std::string big_json() {
  constexpr std::size_t kSize = 8u << 20;
  std::string body = "{\"items\":[";
  for (int i = 0; body.size() < kSize - 4096; ++i) {
    if (i) body += ',';
    body += "{\"i\":" + std::to_string(i) + ",\"name\":\"work number " + std::to_string(i) +
            "\",\"likes\":" + std::to_string(i * 7 % 10007) + "}";
  }
  body += "],\"pad\":\"";
  body.append(kSize - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

void no_store(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

}  // namespace

int main() {
  testing_support::HttpServer server;
  auto& routes = server.server();
  routes.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(kPlainPage, "text/html; charset=utf-8");
  });
  routes.Get("/input", [](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(kInputPage, "text/html; charset=utf-8");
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

  const std::string many = many_page();
  const std::string big = big_json();
  const std::string wide = heavy_page(100, 100 * 1000, "class=\"wide\"");
  const std::string big_attribute = heavy_page(1, 8u << 20, "id=\"big\"");
  routes.Get("/many", [&many](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(many, "text/html; charset=utf-8");
  });
  routes.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(kBigPage, "text/html; charset=utf-8");
  });
  routes.Get("/big.json", [&big](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(big, "application/json");
  });

  routes.Get("/wide", [&wide](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(wide, "text/html; charset=utf-8");
  });
  routes.Get("/bigattr", [&big_attribute](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_content(big_attribute, "text/html; charset=utf-8");
  });

  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  // Serve until the runner closes our input (or goes away).
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
