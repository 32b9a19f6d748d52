#include "report/sections.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvale {
namespace {

TEST(HtmlTable, EmptyIsTheNoDataMarker) {
  EXPECT_EQ(html_table({"A", "B"}, {}), "<div class=\"empty\">no data</div>");
}

TEST(HtmlTable, HeadersAndCellsEscapedNoNewlines) {
  EXPECT_EQ(html_table({"A<", "B"}, {{"x&y", "'q'"}, {"\"", ""}}),
            "<table><thead><tr><th>A&lt;</th><th>B</th></tr></thead><tbody>"
            "<tr><td>x&amp;y</td><td>&#39;q&#39;</td></tr>"
            "<tr><td>&quot;</td><td></td></tr></tbody></table>");
}

TEST(KvList, ExactMarkupEscapedValues) {
  EXPECT_EQ(kv_list({{"ProxyEnable", "false"}, {"ProxyServer", "<x>"}}),
            "<div class=\"kv\"><div><span class=\"k\">ProxyEnable</span><span "
            "class=\"v\">false</span></div><div><span class=\"k\">ProxyServer</span><span "
            "class=\"v\">&lt;x&gt;</span></div></div>");
  EXPECT_EQ(
      detail_section("A & B", "<i>body</i>"),
      "<details><summary>A &amp; B</summary><div class=\"dbody\"><i>body</i></div></details>");
}

TEST(ScoreText, ShortestWithoutTrailingZeros) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"}, {-0.0, "0"},    {12.5, "12.5"},   {-2.5, "-2.5"},
               {6, "6"}, {0.98, "0.98"}, {-0.25, "-0.25"}, {NAN, ""}};
  for (const auto& c : cases) EXPECT_EQ(score_text(c.v), c.text) << c.v;
}

Facts routed_host() {
  Facts f;
  Adapter eth;
  eth.name = "eth0";
  eth.description = "eth0";
  eth.if_index = 2;
  eth.is_up = true;
  eth.dhcp_enabled = true;
  eth.mac_address = "02:00:00:00:00:02";
  eth.link_speed_bps = 1'000'000'000;
  eth.ipv4_addresses = {{"192.168.1.10", 24}};
  eth.ipv6_addresses = {{"2001:db8::10", 64}, {"fe80::2", 64}};
  eth.dns_servers = {"192.168.1.1", "10.0.32.32"};
  Adapter wlan;
  wlan.name = "wlan0";
  wlan.description = "wlan0";
  wlan.if_index = 3;
  wlan.dns_servers = eth.dns_servers;
  f.adapters = {eth, wlan};
  f.routes = {{"0.0.0.0", "192.168.1.1", 2, 100, kFamilyV4, 0},
              {"0.0.0.0", "10.9.9.1", 3, 50, kFamilyV4, 0},
              {"192.168.1.0", "", 2, 100, kFamilyV4, 24},
              {"::", "fe80::1", 2, 1024, kFamilyV6, 0}};
  f.egress_v4 = RouteLookup{2, "192.168.1.1", "192.168.1.10", kFamilyV4};
  return f;
}

TEST(DetailSections, OrderAndHostTables) {
  std::string html = detail_sections(routed_host());
  const char* order[] = {"Adapters",
                         "IP configuration",
                         "DNS servers",
                         "Default routes IPv4",
                         "Default routes IPv6",
                         "Egress selection (effective metric)",
                         "Proxy / tunnel / VPN processes",
                         "Proxy listening ports",
                         "Gateway reachability",
                         "Internet reachability",
                         "Windows proxy (WinINET)",
                         "WinHTTP proxy"};
  size_t at = 0;
  for (const char* summary : order) {
    size_t p = html.find(std::string("<details><summary>") + summary + "</summary>", at);
    ASSERT_NE(p, std::string::npos) << summary;
    at = p;
  }
  EXPECT_EQ(html.find("<details open"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>UP</td><td>eth0</td><td>eth0</td><td>1 Gbps</td><td>02:00:00:00:"
                      "00:02</td></tr><tr><td>DOWN</td><td>wlan0</td>"),
            std::string::npos);
  // IP configuration: only adapters with addresses; gateways from the default routes.
  EXPECT_NE(html.find("<tr><td>eth0</td><td>2</td><td>192.168.1.10</td><td>2001:db8::10, "
                      "fe80::2</td><td>192.168.1.1, fe80::1</td></tr></tbody>"),
            std::string::npos);
  // DNS: only adapters that are up.
  EXPECT_NE(html.find("<tr><td>eth0</td><td>Enabled</td><td>192.168.1.1, 10.0.32.32</td></tr>"
                      "</tbody>"),
            std::string::npos);
  // Default routes only, per family.
  EXPECT_NE(html.find("<tbody><tr><td>2</td><td>eth0</td><td>192.168.1.1</td><td>100</td></tr>"
                      "<tr><td>3</td><td>wlan0</td><td>10.9.9.1</td><td>50</td></tr></tbody>"),
            std::string::npos);
  EXPECT_EQ(html.find("192.168.1.0"), std::string::npos);
  // Egress selection: lower metric first, ">>" on the lookup's interface.
  EXPECT_NE(html.find("<tbody><tr><td></td><td>50</td><td>wlan0</td><td>10.9.9.1</td><td>3</td>"
                      "</tr><tr><td>&gt;&gt;</td><td>100</td><td>eth0</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>223.5.5.5</td><td>FAIL</td><td>eth0</td><td>192.168.1.10</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>2400:3200::1</td><td>FAIL</td><td></td><td></td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"k\">ProxyEnable</span><span class=\"v\">false</span>"),
            std::string::npos);
  EXPECT_NE(html.find("<summary>WinHTTP proxy</summary><div class=\"dbody\"><div "
                      "class=\"mono\"></div></div>"),
            std::string::npos);
}

TEST(DetailSections, EmptyHostGivesNoDataEverywhereButTheFixedRows) {
  Facts f;
  std::string html = detail_sections(f);
  // Every table but Internet reachability (two fixed targets) is empty.
  size_t empties = 0;
  for (size_t p = html.find("no data"); p != std::string::npos; p = html.find("no data", p + 1))
    ++empties;
  EXPECT_EQ(empties, 9u);
}

TEST(DetailSections, ProxySettingTextsLoseTheirCredentials) {
  Facts f;
  f.proxy_settings.proxy_enabled = true;
  f.proxy_settings.proxy_server = "http://alice:s3cret@127.0.0.1:7890";
  f.proxy_settings.winhttp_text = "Proxy Server(s) : socks5://bob:pw2@127.0.0.1:1080";
  std::string html = detail_sections(f);
  EXPECT_EQ(html.find("s3cret"), std::string::npos);
  EXPECT_EQ(html.find("pw2"), std::string::npos);
  EXPECT_NE(html.find("127.0.0.1:7890"), std::string::npos);
  EXPECT_NE(html.find("127.0.0.1:1080"), std::string::npos);
}

Facts candidate_host() {
  Facts f;
  auto listener = [](uint32_t pid, std::string name, uint16_t port, double score,
                     CandidateLevel level, ProxyProtocol protocol) {
    ProxyCandidateAssessment a;
    a.host = port == 7891 ? "::1" : "127.0.0.1";
    a.port = port;
    a.pid = pid;
    a.process_name = std::move(name);
    a.score = score;
    a.level = level;
    a.protocol = protocol;
    a.signals = "SOCKS5 negotiation + known proxy/tunnel process identity";
    a.live_local_clients = 1;
    a.remote_established = 4;
    return a;
  };
  f.proxy_candidates.assessments = {
      listener(100, "mihomo", 7890, 12.5, CandidateLevel::kCandidate, ProxyProtocol::kSocks5),
      listener(100, "mihomo", 7891, 2.5, CandidateLevel::kInvestigate, ProxyProtocol::kNone),
      listener(100, "mihomo", 9090, 0.5, CandidateLevel::kInventory, ProxyProtocol::kNone),
      listener(200, "<img src=x onerror=alert(1)>", 8080, -0.25, CandidateLevel::kInventory,
               ProxyProtocol::kNone),
  };
  f.proxy_candidates.candidates = {f.proxy_candidates.assessments[0]};
  return f;
}

TEST(InterceptionSections, CandidatesCollapsePerProcessAndInventoryListsAll) {
  Facts f = candidate_host();
  f.interception.level = InterceptionLevel::kPossible;
  f.interception.score = 4;
  f.interception.signals = {"a", "b"};
  f.driver_hits = {{"wg-quick@wg0.service", "loaded", "Running", ""}};
  f.route_source = {true, "10.0.0.2", 2, 7, true};
  std::string html = interception_sections(f);
  EXPECT_NE(html.find("<tr><td>candidate</td><td>100</td><td>mihomo</td><td>12.5</td><td>3</td>"
                      "<td>1</td><td>1</td><td>3</td><td>4</td><td>false</td>"),
            std::string::npos);
  // A process with inventory listeners only is not a candidate process.
  size_t candidates = html.find("V5.2 proxy candidate processes");
  size_t inventory = html.find("V5.2 all local listener inventory");
  EXPECT_EQ(html.substr(candidates, inventory - candidates).find("<td>200</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>investigate</td><td>[::1]:7891</td><td>100</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>inventory</td><td>127.0.0.1:8080</td><td>200</td><td>&lt;img "
                      "src=x onerror=alert(1)&gt;</td><td>-0.25</td>"),
            std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>driver</td><td>wg-quick@wg0.service</td><td>loaded</td><td>"
                      "Running</td><td></td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>1.1.1.1:443</td><td>true</td><td>2</td><td>7</td><td>10.0.0.2</td>"
                      "<td>true</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"k\">Raw evidence level</span><span class=\"v\">POSSIBLE"
                      "</span></div><div><span class=\"k\">Score</span><span class=\"v\">4</span>"
                      "</div><div><span class=\"k\">Signals</span><span class=\"v\">a | b</span>"),
            std::string::npos);
}

TEST(DetailSections, ProxyListeningPortsAreTheProxyLikeOnes) {
  std::string html = detail_sections(candidate_host());
  size_t at = html.find("<summary>Proxy listening ports</summary>");
  std::string section = html.substr(at, html.find("</details>", at) - at);
  EXPECT_NE(section.find("<tr><td>127.0.0.1</td><td>7890</td><td>mihomo</td></tr><tr><td>::1</td>"
                         "<td>7891</td><td>mihomo</td></tr></tbody>"),
            std::string::npos);
}

}  // namespace
}  // namespace corvale
