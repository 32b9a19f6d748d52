#include "facts/facts_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvale {
namespace {

Facts planted_facts() {
  Facts f;
  f.hostname = "lab-host";
  f.os_name = "Debian GNU/Linux 13";
  f.collected_at = "2025-01-02 03:04:05";
  Adapter eth;
  eth.name = "eth0";
  eth.if_index = 2;
  eth.ipv4_addresses = {{"10.0.0.2", 24}};
  f.adapters = {eth};
  f.assessments_by_index[10].verdict = AdapterVerdict::kOther;
  f.assessments_by_index[2].verdict = AdapterVerdict::kCarrier;
  f.processes_by_pid[42] = {42, "mihomo", "/usr/bin/mihomo",
                            "/usr/bin/mihomo -d /etc/mihomo -secret PLANTED_SECRET"};
  f.proxy_processes = {
      {7, "ss-local", "/usr/bin/ss-local", "ss-local -k PLANTED_PASSWORD -l 1080"}};
  f.proxy_settings.proxy_server = "http=http://PLANTED_USER:PLANTED_PW@127.0.0.1:7890";
  f.proxy_settings.endpoints = {{"wininet", "127.0.0.1", "http", 7890}};
  CoreControllerInfo core;
  core.pid = 42;
  core.config_lines = {"secret: PLANTED_CONFIG_SECRET", "mixed-port: 7890"};
  core.has_secret = true;
  core.controller_text = "127.0.0.1:9090";
  CoreConnection conn;
  conn.id = "1";
  conn.source_port = 5000;
  conn.chains = {"DIRECT"};
  core.connections = {conn};
  f.core_infos = {core};
  f.interception.effective = InterceptionLevel::kPossible;
  f.campus_probes.probes.resize(2);
  f.campus_probes.probes[0].http = HttpResponse{"PLANTED_BODY", 12, 200};
  f.campus_probes.probes[1].dns = DnsProbeResult{};
  return f;
}

TEST(FactsJson, TopLevelFieldsFollowTheRecord) {
  auto j = nlohmann::ordered_json::parse(facts_to_json(Facts{}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> want = {"corvale_version",
                                   "format_version",
                                   "hostname",
                                   "os_name",
                                   "collected_at",
                                   "adapters",
                                   "upstream_dns_servers",
                                   "routes",
                                   "policy_rules",
                                   "devices_by_mac",
                                   "assessments_by_index",
                                   "egress_v4",
                                   "egress_v6",
                                   "egress_v4_adapter",
                                   "default_route_v4",
                                   "default_route_v6",
                                   "default_gateway_v4",
                                   "default_gateway_v6",
                                   "tcp_sockets",
                                   "udp_sockets",
                                   "tcp_listeners",
                                   "local_addresses",
                                   "local_names",
                                   "processes_by_pid",
                                   "proxy_processes",
                                   "driver_hits",
                                   "service_hits",
                                   "proxy_settings",
                                   "route_source",
                                   "proxy_candidates",
                                   "core_infos",
                                   "gateway_probes",
                                   "internet_probes",
                                   "campus_probes",
                                   "campus_routes",
                                   "resolver_routes",
                                   "adapter_assessments",
                                   "interception",
                                   "interception_level",
                                   "findings",
                                   "physical_candidates",
                                   "physical_gateway_v4",
                                   "physical_gateway_v6"};
  EXPECT_EQ(keys, want);
  EXPECT_TRUE(j["egress_v4"].is_null());
  EXPECT_EQ(j["interception"]["level"], "NONE");
}

// Findings follow the interception level, each with its severity word, code,
// sentence and evidence; the login status keeps the portal's error value.
TEST(FactsJson, FindingsAndLoginError) {
  Facts f;
  f.campus_probes.login.error = "not_online_error";
  std::vector<Finding> findings = {
      {Severity::kProblem, "campus-logged-out", "Not logged in.", {"login status error: x"}},
      {Severity::kOk, "all-clear", "No problem found.", {}}};
  auto j = nlohmann::ordered_json::parse(facts_to_json(f, findings));
  ASSERT_EQ(j["findings"].size(), 2u);
  EXPECT_EQ(j["findings"][0].dump(),
            R"({"severity":"PROBLEM","code":"campus-logged-out","text":"Not logged in.",)"
            R"("evidence":["login status error: x"]})");
  EXPECT_EQ(j["findings"][1]["severity"], "OK");
  EXPECT_EQ(j["campus_probes"]["login"]["error"], "not_online_error");
  EXPECT_TRUE(nlohmann::ordered_json::parse(facts_to_json(f))["findings"].empty());
}

TEST(FactsJson, NoPlantedSecretSurvives) {
  std::string text = facts_to_json(planted_facts());
  for (const char* s : {"PLANTED_SECRET", "PLANTED_PASSWORD", "PLANTED_USER", "PLANTED_PW",
                        "PLANTED_CONFIG_SECRET", "PLANTED_BODY"})
    EXPECT_EQ(text.find(s), std::string::npos) << s;
  auto j = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(j["processes_by_pid"]["42"]["command_line"],
            "/usr/bin/mihomo -d /etc/mihomo -secret ***");
  EXPECT_EQ(j["core_infos"][0]["config_line_count"], 2);
  EXPECT_EQ(j["core_infos"][0]["has_secret"], true);
  EXPECT_EQ(j["proxy_settings"]["proxy_server"], "http=http://127.0.0.1:7890");
}

TEST(FactsJson, ProbeResultsAndOrderedMaps) {
  auto j = nlohmann::ordered_json::parse(facts_to_json(planted_facts()));
  const auto& http = j["campus_probes"]["probes"][0]["http"];
  EXPECT_EQ(http["status"], 200);
  EXPECT_EQ(http["body_bytes"], 12);
  EXPECT_FALSE(http.contains("body"));
  const auto& dns = j["campus_probes"]["probes"][1]["dns"];
  EXPECT_TRUE(dns["elapsed_ms"].is_null());
  EXPECT_EQ(dns["ok"], false);
  EXPECT_EQ(j["campus_probes"]["probes"][0]["tcp_fallback"], "not-tried");
  // Numeric keys in numeric order, as the map holds them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["assessments_by_index"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "10"}));
  const auto& conn = j["core_infos"][0]["connections"][0];
  EXPECT_EQ(conn["chains"][0], "DIRECT");
  EXPECT_EQ(conn["metadata"]["sourcePort"], "5000");  // text, as mihomo sends it
  EXPECT_EQ(j["interception_level"], "POSSIBLE");

  std::vector<std::string> adapter_keys;
  for (const auto& [k, v] : j["adapters"][0].items()) adapter_keys.push_back(k);
  std::vector<std::string> want = {
      "name",           "description", "if_index", "if_type",        "is_up",
      "dhcp_enabled",   "mac_address", "mtu",      "link_speed_bps", "ipv4_addresses",
      "ipv6_addresses", "dns_servers", "link_kind"};
  EXPECT_EQ(adapter_keys, want);
}

TEST(FactsJson, InvalidUtf8IsReplacedAndOutputIsStable) {
  Facts f = planted_facts();
  f.hostname = "bad\xff\xfehost";
  f.processes_by_pid[42].command_line = "x --token \xc3";
  f.core_infos[0].connections[0].host = "\xff";
  std::string a, b;
  ASSERT_NO_THROW(a = facts_to_json(f));
  b = facts_to_json(f);
  EXPECT_EQ(a, b);
  auto j = nlohmann::json::parse(a, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["hostname"], "bad\xEF\xBF\xBD\xEF\xBF\xBDhost");
  EXPECT_EQ(j["processes_by_pid"]["42"]["command_line"], "x --token ***");
}

}  // namespace
}  // namespace corvale
