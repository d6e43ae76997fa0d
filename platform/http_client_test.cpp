/*
 * Checks HttpGet through real transfers from loopback servers set up for each outcome, and expects
 * an empty body whenever a code other than 0 comes back.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "testing/loopback_http_server.h"

namespace platform {
namespace {

// The case that times out waits the full second; the default total would make it 30.
const HttpTimeouts kShort{500, 1000};

TEST(HttpClientTest, GetsTheBodyOfAnAnswer) {
  LoopbackHttpServer server(std::string("<r><Version>2</Version></r>"));
  std::string body;
  EXPECT_EQ(HttpGet(server.Url("/latest?sku=7"), kShort, &body), 0u);
  EXPECT_EQ(body, "<r><Version>2</Version></r>");
  EXPECT_EQ(server.LastRequestLine(), "GET /latest?sku=7 HTTP/1.1");
}

TEST(HttpClientTest, FailuresGiveTheirCodeAndNoBody) {
  LoopbackHttpServer not_found(std::string("<missing/>"), 404);
  LoopbackHttpServer silent(std::nullopt);
  // A port nothing listens on: bound and closed again by a server of its own.
  std::string closed_url;
  { LoopbackHttpServer gone(std::string("")); closed_url = gone.Url(); }
  // One byte over the limit, so the piece that crosses it makes AppendBody return 0.
  LoopbackHttpServer oversized(std::string(kHttpMaxBodyBytes + 1, 'x'));

  struct Case { std::string url; uint32_t code; } cases[] = {
      {not_found.Url(), CURLE_HTTP_RETURNED_ERROR},
      {silent.Url(), CURLE_OPERATION_TIMEDOUT},
      {closed_url, CURLE_COULDNT_CONNECT},
      {oversized.Url(), CURLE_WRITE_ERROR},
      {"file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that a failed call empties it, even when no reply came.
    std::string body = "stale";
    EXPECT_EQ(HttpGet(c.url, kShort, &body), c.code) << c.url;
    EXPECT_EQ(body, "") << c.url;
  }
}

}  // namespace
}  // namespace platform
