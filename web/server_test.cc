#include "web/server.h"

#include <gtest/gtest.h>

#include <string>

namespace zq::web {
namespace {

// A Host header and whether a server on loopback at port 8080 answers it.
struct HostCase {
  const char* name;
  const char* host;
  bool allowed;
};

class LoopbackHost : public testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, AnswersOnlyLoopbackNames) {
  EXPECT_EQ(loopbackHost(GetParam().host, 8080), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoopbackHost,
    testing::Values(
        HostCase{"localhost", "localhost", true},
        HostCase{"localhost_port", "localhost:8080", true},
        HostCase{"capitals", "LocalHost:8080", true}, HostCase{"ipv4_port", "127.0.0.1:8080", true},
        HostCase{"ipv6_port", "[::1]:8080", true}, HostCase{"other_port", "localhost:8081", false},
        HostCase{"rebound_name", "attacker.example:8080", false},
        HostCase{"name_ending_localhost", "evil.localhost.example", false},
        HostCase{"other_loopback", "127.0.0.2:8080", false}, HostCase{"empty", "", false}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST(IsLoopback, TellsLoopbackAddresses) {
  EXPECT_TRUE(isLoopback("127.0.0.1"));
  EXPECT_TRUE(isLoopback("::1"));
  EXPECT_FALSE(isLoopback("0.0.0.0"));
  EXPECT_FALSE(isLoopback("::"));
  EXPECT_FALSE(isLoopback("localhost"));
}

// A host that is no numeric address is refused with its reason, and the server that did not
// listen ends as one that did (it has no thread to end).
TEST(Server, ANameForAHostIsRefused) {
  ServerOptions options;
  options.host = "plant.example";
  std::string message;
  {
    Server server(options);
    EXPECT_FALSE(server.listen(message));
  }
  EXPECT_EQ(message, "'plant.example' is no numeric address");
}

}  // namespace
}  // namespace zq::web
