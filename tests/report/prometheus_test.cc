#include "report/prometheus.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

Adapter named(std::string name, uint32_t index) {
  Adapter a;
  a.name = std::move(name);
  a.if_index = index;
  a.is_up = true;
  return a;
}

CampusProbeResult http_reply(uint16_t status, uint64_t ms) {
  CampusProbeResult r;
  r.http = HttpResponse{"", ms, status};
  return r;
}

// A laptop whose IPv4 default leaves through a tunnel with a host-chosen name,
// with one gateway probed twice, a silent resolver, no IPv6 egress and a
// portal that answers only on its API's TCP port.
Facts probed_host() {
  Facts f;
  f.adapters = {named("eth0", 2), named("tun\"x\\\n", 9)};
  f.assessments_by_index[9].verdict = AdapterVerdict::kTunnel;
  f.egress_v4 = RouteLookup{9, std::nullopt, "198.18.0.1", kFamilyV4};
  f.gateway_probes = {{"192.168.1.1", 2, kFamilyV4, true},
                      {"192.168.1.1", 2, kFamilyV4, true},
                      {"fe80::1%2", 2, kFamilyV6, false}};
  f.internet_probes.v4 = {true, 12};
  f.campus_probes.reachability = {{"10.0.0.55", {false, -1}}};
  f.campus_probes.probes = {http_reply(302, 40), http_reply(200, 15), {}, {}, {}};
  f.campus_probes.probes[4].tcp_fallback = TcpFallback::kConnected;
  f.campus_probes.probes[4].tcp_ms = 7;
  // The metric shows the effective level, not the one assessed from the evidence.
  f.interception.level = InterceptionLevel::kLikely;
  f.interception.effective = InterceptionLevel::kExplicitProxy;
  f.proxy_candidates.candidates.resize(2);
  return f;
}

TEST(Prometheus, WholeExposition) {
  std::vector<Finding> findings = {
      {Severity::kProblem, "stale-tunnel", "The tunnel is left behind.", {}},
      {Severity::kWarning, "dns-server-silent", "A resolver is silent.", {}},
      // The same series twice would make the collector drop the whole file.
      {Severity::kWarning, "dns-server-silent", "Another resolver is silent.", {}},
  };
  ProbeResults probes;
  probes.pings = {{"192.168.1.1", {true, 3}}};
  probes.dns = {{"10.0.32.32", {"", kNoReplyMs, false}}, {"192.168.1.1", {"1.2.3.4", 25, true}}};
  std::string text =
      render_prometheus(probed_host(), findings, probes, {"0.1.0", 8.0184, 1796784081});
  EXPECT_EQ(text, R"(# HELP corvale_build_info The corvale version that wrote these metrics.
# TYPE corvale_build_info gauge
corvale_build_info{version="0.1.0"} 1
# HELP corvale_last_run_timestamp_seconds When the run that wrote these metrics ended, in seconds since the epoch.
# TYPE corvale_last_run_timestamp_seconds gauge
corvale_last_run_timestamp_seconds 1796784081
# HELP corvale_run_duration_seconds How long the run took.
# TYPE corvale_run_duration_seconds gauge
corvale_run_duration_seconds 8.018
# HELP corvale_finding A finding of the run: what is wrong (code) and how much it matters (severity).
# TYPE corvale_finding gauge
corvale_finding{code="stale-tunnel",severity="problem"} 1
corvale_finding{code="dns-server-silent",severity="warning"} 1
# HELP corvale_probe_up Whether the probe of a gateway, public host, campus host, resolver or portal service answered (1) or not (0).
# TYPE corvale_probe_up gauge
corvale_probe_up{target="192.168.1.1",kind="gateway",family="ipv4"} 1
corvale_probe_up{target="fe80::1%2",kind="gateway",family="ipv6"} 0
corvale_probe_up{target="223.5.5.5",kind="public",family="ipv4"} 1
corvale_probe_up{target="2400:3200::1",kind="public",family="ipv6"} 0
corvale_probe_up{target="10.0.0.55",kind="campus",family="ipv4"} 0
corvale_probe_up{target="10.0.32.32",kind="dns",family="ipv4"} 0
corvale_probe_up{target="192.168.1.1",kind="dns",family="ipv4"} 1
corvale_probe_up{target="portal",kind="portal",family="ipv4"} 0
corvale_probe_up{target="login-status",kind="portal",family="ipv4"} 1
corvale_probe_up{target="auth-api",kind="portal",family="ipv4"} 1
# HELP corvale_probe_rtt_seconds How long an answered probe took to answer, in seconds.
# TYPE corvale_probe_rtt_seconds gauge
corvale_probe_rtt_seconds{target="192.168.1.1",kind="gateway",family="ipv4"} 0.003
corvale_probe_rtt_seconds{target="223.5.5.5",kind="public",family="ipv4"} 0.012
corvale_probe_rtt_seconds{target="192.168.1.1",kind="dns",family="ipv4"} 0.025
corvale_probe_rtt_seconds{target="login-status",kind="portal",family="ipv4"} 0.015
corvale_probe_rtt_seconds{target="auth-api",kind="portal",family="ipv4"} 0.007
# HELP corvale_egress_info The interface that carries the default egress of a family, and its verdict.
# TYPE corvale_egress_info gauge
corvale_egress_info{family="ipv4",interface="tun\"x\\\n",verdict="Tunnel"} 1
corvale_egress_info{family="ipv6",interface="",verdict="none"} 1
# HELP corvale_interception_level How strong the evidence of traffic interception is.
# TYPE corvale_interception_level gauge
corvale_interception_level{level="EXPLICIT-PROXY"} 1
# HELP corvale_proxy_candidates Local listeners scored as proxy candidates.
# TYPE corvale_proxy_candidates gauge
corvale_proxy_candidates 2
)");
}

TEST(Prometheus, LabelValues) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"eth0", "eth0"},
      {"a\"b", "a\\\"b"},
      {"C:\\tun", "C:\\\\tun"},
      {"two\nlines", "two\\nlines"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {"http://alice:hunter2@10.0.0.9:8080", "http://10.0.0.9:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(prometheus_label_value(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace corvale
