#include "facts/proxy_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "util/regex.h"
#include "util/text.h"

namespace corvale {
namespace {

std::vector<ProxyEndpoint> extract(std::string_view text,
                                   const std::string& source = "env:HTTP_PROXY") {
  std::vector<ProxyEndpoint> out;
  extract_proxy_endpoints(text, source, out);
  return out;
}

bool mentions(const std::vector<ProxyEndpoint>& eps, std::string_view needle) {
  for (const auto& e : eps)
    if (e.host.find(needle) != std::string::npos || e.scheme.find(needle) != std::string::npos ||
        std::to_string(e.port).find(needle) != std::string::npos)
      return true;
  return false;
}

TEST(ProxyCredentials, NothingOfUserOrPasswordSurvives) {
  struct Row {
    const char* text;
    std::vector<const char*> secrets;
    ProxyEndpoint expected;  // source filled below
  } rows[] = {
      {"http://alice:hunter2@127.0.0.1:7890",
       {"alice", "hunter2"},
       {"", "127.0.0.1", "http", 7890}},
      {"http://alice@127.0.0.1:7890", {"alice"}, {"", "127.0.0.1", "http", 7890}},
      {"http://alice:p@ss@127.0.0.1:7890",
       {"alice", "p@ss", "ss@"},
       {"", "127.0.0.1", "http", 7890}},
      {"http://alice:pa:ss:99@127.0.0.1:7890",
       {"alice", "pa", "99"},
       {"", "127.0.0.1", "http", 7890}},
      {"http://alice:p@ss:4242@127.0.0.1:7890",
       {"alice", "4242", "ss"},
       {"", "127.0.0.1", "http", 7890}},
      {"socks5://bob:s3/cr:3t@localhost:1080",
       {"bob", "s3", "cr", "3t"},
       {"", "localhost", "socks5", 1080}},
      {"SOCKS5H://bob:1234@10.0.0.2:1080", {"bob", "1234"}, {"", "10.0.0.2", "", 1080}},
      {"  https_proxy=http://carol:12345@[::1]:3128/ ",
       {"carol", "12345"},
       {"", "::1", "http", 3128}},
      {"dave:5555@127.0.0.1:8080", {"dave", "5555"}, {"", "127.0.0.1", "", 8080}},
      {"http=erin:pw=x:1@127.0.0.1:7890", {"erin", "pw", "x:1"}, {"", "127.0.0.1", "http", 7890}},
      {"http://frank:it's@127.0.0.1:7890", {"frank", "it", "'s"}, {"", "127.0.0.1", "http", 7890}},
      {"grace:o'hara@127.0.0.1:7890", {"grace", "o'hara", "hara"}, {"", "127.0.0.1", "", 7890}},
      {"http://user:pa?ss@127.0.0.1:8080", {"user", "pa?ss"}, {"", "127.0.0.1", "http", 8080}},
      {"http://user:ab#cd@host:3128", {"user", "ab", "cd"}, {"", "host", "http", 3128}},
      {"https_proxy=http://u:ab#cd@host:3128", {"ab", "cd"}, {"", "host", "http", 3128}},
      {"socks5h://dXNlcj/pw==@127.0.0.1:1080", {"dXNlcj", "pw"}, {"", "127.0.0.1", "", 1080}},
      {"http://u:p@ss/tail@127.0.0.1:7890", {"ss", "tail"}, {"", "127.0.0.1", "http", 7890}},
      {"x://h/u:S3cret@127.0.0.1:7890", {"S3cret"}, {"", "127.0.0.1", "", 7890}},
      {"http://user:secret:90/x?y@host:3128", {"secret", "90"}, {"", "host", "http", 3128}},
  };
  for (const auto& r : rows) {
    auto eps = extract(r.text);
    ASSERT_EQ(eps.size(), 1u) << r.text;
    ProxyEndpoint want = r.expected;
    want.source = "env:HTTP_PROXY";
    EXPECT_EQ(eps[0], want) << r.text;
    std::string redacted = redact_proxy_credentials(r.text);
    for (const char* s : r.secrets) {
      EXPECT_FALSE(mentions(eps, s)) << r.text << " leaks " << s;
      EXPECT_EQ(redacted.find(s), std::string::npos) << redacted << " leaks " << s;
    }
  }
}

TEST(ProxyCredentials, SeveralUrlsInOneTextAreRedactedSeparately) {
  std::string text =
      "http=http://u1:p1@127.0.0.1:7890;https=http://u2:p2@127.0.0.1:7891 "
      "mail me@example.com";
  EXPECT_EQ(redact_proxy_credentials(text),
            "http=http://127.0.0.1:7890;https=http://127.0.0.1:7891 mail me@example.com");
  auto eps = extract(text);
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_EQ(eps[0].port, 7890);
  EXPECT_EQ(eps[1].port, 7891);
}

TEST(ProxyEndpoints, SchemePairsLiteralsDuplicatesAndPorts) {
  auto pairs = extract("http=127.0.0.1:7890;https=127.0.0.1:7890", "wininet");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (ProxyEndpoint{"wininet", "127.0.0.1", "http", 7890}));
  EXPECT_EQ(pairs[1], (ProxyEndpoint{"wininet", "127.0.0.1", "https", 7890}));

  auto v6 = extract("[::1]:1080");
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].host, "::1");
  EXPECT_EQ(v6[0].port, 1080);
  EXPECT_EQ(v6[0].scheme, "");

  EXPECT_EQ(extract("127.0.0.1:7890 and again 127.0.0.1:7890").size(), 1u);
  EXPECT_EQ(extract("ALL = Localhost:1080")[0].scheme, "all");

  EXPECT_TRUE(extract("127.0.0.1:0").empty());
  EXPECT_TRUE(extract("127.0.0.1:65536").empty());
  EXPECT_TRUE(extract("127.0.0.1:99999").empty());
  // Not a shorter port 12345.
  EXPECT_TRUE(extract("127.0.0.1:123456").empty());
  EXPECT_EQ(extract("127.0.0.1:65535")[0].port, 65535);
  EXPECT_TRUE(extract("").empty());
  EXPECT_TRUE(extract("no endpoint here").empty());
}

TEST(ProxyEndpoints, DeduplicatesPerSourceAcrossCalls) {
  std::vector<ProxyEndpoint> out;
  extract_proxy_endpoints("127.0.0.1:7890", "a", out);
  extract_proxy_endpoints("127.0.0.1:7890", "a", out);
  extract_proxy_endpoints("127.0.0.1:7890", "b", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].source, "b");
}

TEST(ProxyEndpoints, HostileInput) {
  std::string bad = "\xff\xfe http://\xc3(user:pw@127.0.0.1:7890 \x80";
  auto eps = extract(bad);
  EXPECT_FALSE(mentions(eps, "pw"));
  // Large inputs stay linear: a megabyte of URL starts and of digits.
  std::string many;
  while (many.size() < (1u << 20)) many += "http://a@b:";
  std::string digits(1u << 20, '7');
  auto start = std::chrono::steady_clock::now();
  (void)extract(many);
  (void)extract(digits);
  (void)redact_command_line(many);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The straightforward leftmost-first scan with the unanchored pattern, for
// comparison with the linear-time scan of the library.
std::vector<ProxyEndpoint> reference_extract(const std::string& clean) {
  auto re = Regex::compile(
      R"((?i)(?:(?<scheme>https?|ftp|socks(?:4a?|5)?|all)\s*=\s*|(?<uri>https?|ftp|socks(?:4a?|5)?)://)?(?<host>localhost|127(?:\.\d{1,3}){3}|\[[0-9a-f:%.-]+\]|[A-Za-z0-9_.-]+):(?<port>\d{1,5}))");
  std::vector<ProxyEndpoint> out;
  size_t offset = 0;
  while (auto m = re->find(clean, offset)) {
    offset = m->end();
    if (offset < clean.size() &&
        (std::isdigit(static_cast<unsigned char>(clean[offset])) || clean[offset] == '@'))
      continue;
    std::string host(*m->named("host"));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    auto port = parse_uint<uint16_t>(*m->named("port"));
    if (!port || *port == 0) continue;
    std::string scheme(m->named("scheme").value_or(m->named("uri").value_or("")));
    ProxyEndpoint e{"s", host, to_lower(scheme), *port};
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

TEST(ProxyEndpoints, LinearScanAgreesWithPlainSearch) {
  const std::string alphabet = "ahtpsxlock45=:/[]0127.8 \n_-f%";
  std::mt19937 rng(12345);
  for (int n = 0; n < 30000; ++n) {
    std::string text;
    size_t len = rng() % 40;
    for (size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    // No '@' in the alphabet: credential removal leaves the text as it is.
    ASSERT_EQ(extract(text, "s"), reference_extract(text)) << text;
  }
}

TEST(ProxyEndpoints, LongRunsStayFastAndDoNotHideLaterEndpoints) {
  for (std::string fill : {std::string(1u << 20, '7'), std::string(1u << 20, 'a'),
                           std::string(1u << 19, 'x') + "=" + std::string(1u << 19, ' ')}) {
    auto start = std::chrono::steady_clock::now();
    auto eps = extract(fill + " proxy-http=127.0.0.1:7890 " + fill + ":80 [::1]:1080");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_GE(eps.size(), 2u);
    EXPECT_EQ(eps[0], (ProxyEndpoint{"env:HTTP_PROXY", "127.0.0.1", "http", 7890}));
    EXPECT_EQ(eps.back(), (ProxyEndpoint{"env:HTTP_PROXY", "::1", "", 1080}));
  }
}

TEST(ProxyEndpoints, NormalizeScheme) {
  EXPECT_EQ(normalize_scheme(" SOCKS5 "), "socks5");
  EXPECT_EQ(normalize_scheme(""), "");
}

TEST(ConfiguredListenerPorts, OnlyWhenEnabled) {
  std::vector<SocketEntry> listeners = {{"127.0.0.1", 7890, "", 0, kTcpListen, 10},
                                        {"0.0.0.0", 1080, "", 0, kTcpListen, 11},
                                        {"::1", 8080, "", 0, kTcpListen, 12}};
  ProxySettings s;
  s.proxy_server = "http=127.0.0.1:7890;socks=[::1]:1080;<local>";
  EXPECT_TRUE(configured_listener_ports(s, listeners).empty());
  s.proxy_enabled = true;
  auto hits = configured_listener_ports(s, listeners);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].local_port, 7890);
  EXPECT_EQ(hits[1].local_port, 1080);
  s.proxy_server = "proxy.example:8";
  EXPECT_TRUE(configured_listener_ports(s, listeners).empty());
}

TEST(RedactCommandLine, SecretValuesBecomeStars) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/usr/bin/mihomo -d /etc/mihomo -secret S3cr3t",
       "/usr/bin/mihomo -d /etc/mihomo -secret ***"},
      {"mihomo --secret=S3cr3t -ext-ctl 127.0.0.1:9090",
       "mihomo --secret=*** -ext-ctl 127.0.0.1:9090"},
      {"mysql -u root -p hunter2", "mysql -u root -p ***"},
      {"ss-local -s 1.2.3.4 -k hunter2 -l 1080", "ss-local -s 1.2.3.4 -k *** -l 1080"},
      {"agent token=abc123 --api-key XYZ --auth_token=QQ",
       "agent token=*** --api-key *** --auth_token=***"},
      {"tailscale up --authkey=tskey-1", "tailscale up --authkey=***"},
      {"curl http://u:pw@h:1/x?token=T0K&x=1", "curl http://***@h:1/x?token=***&x=1"},
      {"curl -H Authorization: Bearer abc.def", "curl -H Authorization: Bearer ***"},
      {"run --config {\"secret\": \"JSONSECRET\", \"port\": 1}",
       "run --config {\"secret\": \"***\", \"port\": 1}"},
      {"sing-box run -c /etc/sing-box/config.json", "sing-box run -c /etc/sing-box/config.json"},
      {"wg-quick --keepalive 25 --verbose", "wg-quick --keepalive 25 --verbose"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(redact_command_line(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

// Forms that once let part of a secret through: each secret-bearing input
// must come out without any piece of its secret.
TEST(RedactCommandLine, EverySecretFormIsMaskedWhole) {
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {R"(mihomo -secret "first second" -d /etc/mihomo)", "mihomo -secret *** -d /etc/mihomo"},
      {R"(mihomo --secret="a b" -f c.yaml)", "mihomo --secret=*** -f c.yaml"},
      {R"(mihomo --secret='x y z')", "mihomo --secret=***"},
      {"curl http://h/x?token=S@T&y=1", "curl http://***@"},
      {"curl http://u:p@ss@h/x?token=S@T", "curl http://***@T"},
      {"ss-local -k --secret S3cret -l 1080", "ss-local -k *** *** -l 1080"},
      {"app --no-auth -secret S3cret", "app --no-auth *** ***"},
      {"docker login --password-stdin --token T0ken x", "docker login --password-stdin *** *** x"},
      {R"(run {"token":12345,"port":1})", R"(run {"token":"***","port":1})"},
      {R"(run {"token":"unclosed and more)", R"(run {"token":"***")"},
      {R"(echo "it's --secret S3cret")", R"(echo "it's --secret ***")"},
      {R"(sh -c "agent --token=T0k --verbose")", R"(sh -c "agent --token=*** --verbose")"},
      // One argument --secret=two words, as /proc's cmdline hands it over quoted whole.
      {R"(mihomo "--secret=two words" -d /etc/mihomo)", R"(mihomo "--secret=***" -d /etc/mihomo)"},
      {R"(app '--password=a "b" c')", R"(app '--password=***')"},
      {R"(app "-token=x y" "--name=a b")", R"(app "-token=***" "--name=a b")"},
  };
  for (const auto& r : rows) EXPECT_EQ(redact_command_line(r.in), r.out) << r.in;
}

// A command line with a JSON secret of about 1.4 KB, as a core started with
// its configuration inline would have: once the whole line came out unmasked.
TEST(RedactCommandLine, LongJsonSecretIsMasked) {
  std::string secret;
  for (int i = 0; secret.size() < 1400; ++i) secret += "k" + std::to_string(i) + "\\\"";
  for (size_t size : {size_t{1400}, size_t{64} << 10, size_t{1} << 20}) {
    std::string value = std::string(size - secret.size() % size, 'Q') + secret;
    std::string line = R"(/usr/bin/xray run -config-json {"inbounds":[],"privateKey":")" + value +
                       R"(","port":1080} -secret S3cret)";
    std::string red = redact_command_line(line);
    EXPECT_EQ(red.find("QQQQ"), std::string::npos) << size;
    EXPECT_EQ(red.find("k7\\\""), std::string::npos) << size;
    EXPECT_EQ(red.find("S3cret"), std::string::npos) << size;
    EXPECT_NE(red.find(R"("port":1080)"), std::string::npos) << size;
  }
}

// An '@' in a path or query cannot be told from one in a password holding
// '/' or '?', so the credential runs to it: more goes, and no endpoint is
// taken from what might be a piece of a password.
TEST(ProxyCredentials, QueryAtSignIsNotUserInfo) {
  EXPECT_EQ(redact_proxy_credentials("http://h:8080/x?token=S@T&y=1"), "http://");
  EXPECT_EQ(redact_proxy_credentials("http://user:p@ss@127.0.0.1:7890/p@th"), "http://th");
  EXPECT_EQ(redact_proxy_credentials("http://h:8080/x?token=S&y=1"),
            "http://h:8080/x?token=***&y=1");
  EXPECT_TRUE(extract("http://h:8080/x?token=S@T&y=1").empty());
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

// Command lines assembled at random from the secret-bearing forms and the
// flags around them, each secret a word that must not survive in any part.
TEST(RedactCommandLine, PlantedSecretsNeverSurviveRandomAssembly) {
  const std::vector<std::string> forms = {
      "-secret PLANT",
      "--secret=PLANT",
      "-secret \"PLANT PLANT\"",
      "--token='PLANT PLANT'",
      "--password PLANT",
      "{\"token\":\"PLANT\"}",
      "{\"api_key\": PLANT}",
      "http://u:PLANT@h:1/",
      "http://u:PL@NT@h/x?y=1",
      "http://h/x?token=PLANT@PLANT&y=1",
      "u:PLANT@127.0.0.1:7890",
      "Authorization: Bearer PLANT",
      "--secret=\"PLANT&PLANT\"",
  };
  const std::vector<std::string> fillers = {
      "-k",        "--no-auth", "--password-stdin", "-v", "run",
      "-d /etc/x", "--token",   "\"quoted words\"", "'a"};
  std::mt19937 rng(20261208);
  for (int round = 0; round < 20000; ++round) {
    std::string line = "/usr/bin/core";
    int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      line += ' ';
      line += rng() % 2 ? forms[rng() % forms.size()] : fillers[rng() % fillers.size()];
    }
    std::string red = redact_command_line(line);
    EXPECT_EQ(red.find("PLANT"), std::string::npos) << line << "\n -> " << red;
    EXPECT_EQ(red.find("NT@"), std::string::npos) << line << "\n -> " << red;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

// A single argument of 128 KiB (the kernel's limit for one) with many '=' and
// no '&' or blank: each row once took seconds, four times longer per
// doubling. Linear masking does it in milliseconds, far below the bound.
TEST(RedactCommandLine, LongArgumentWithManyAssignmentsIsLinear) {
  for (std::string unit : {"a=", "a='", "a=\"b", "=", "http://u:p@h=", "k=v@"}) {
    std::string arg;
    while (arg.size() < (128u << 10)) arg += unit;
    auto start = std::chrono::steady_clock::now();
    std::string red = redact_command_line("core --opt " + arg + " -secret S3cret");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1)) << unit;
    EXPECT_EQ(red.find("S3cret"), std::string::npos) << unit;
  }
}

}  // namespace
}  // namespace corvale
