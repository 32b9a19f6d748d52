// The whole build on facts from each lab scenario's captures: the cards a
// user sees, the edge cases of the build, and the invariants every graph keeps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "facts/findings.h"
#include "facts/interception.h"
#include "graph/graph.h"
#include "graph_support.h"
#include "mihomo/controller.h"

namespace corvale {
namespace {

using namespace corvale::testing;

// Unique node ids, unique row ids per node (details too), no self-edge, no
// empty end, one edge per key, every end exists, confidences in 0..1.
void expect_invariants(const TopologyGraph& g, const std::string& what) {
  std::set<std::string> ids;
  std::function<void(const std::vector<NodeItem>&, const std::string&)> rows =
      [&](const std::vector<NodeItem>& items, const std::string& where) {
        std::set<std::string> seen;
        for (const auto& i : items) {
          EXPECT_TRUE(seen.insert(i.id).second)
              << what << ": row " << i.id << " twice in " << where;
          if (i.detail) rows(i.detail->items, where + "/" + i.id);
        }
      };
  for (const auto& n : g.nodes) {
    EXPECT_TRUE(ids.insert(n.id).second) << what << ": node " << n.id << " twice";
    rows(n.items, n.id);
  }
  std::set<std::string> keys;
  for (const auto& e : g.edges) {
    std::string key = e.from + "|" + e.fromItem + "|" + e.to;
    EXPECT_TRUE(keys.insert(key).second) << what << ": edge " << key << " twice";
    EXPECT_FALSE(e.from.empty() || e.to.empty()) << what << ": " << key;
    EXPECT_NE(e.from, e.to) << what;
    EXPECT_TRUE(ids.contains(e.from)) << what << ": edge from missing " << e.from;
    EXPECT_TRUE(ids.contains(e.to)) << what << ": edge to missing " << e.to;
    EXPECT_TRUE(e.confidence >= 0 && e.confidence <= 1) << what << ": " << key;
    if (!e.fromItem.empty()) {
      const GraphNode* from = find_node(g, e.from);
      EXPECT_TRUE(from && find_item(from, e.fromItem)) << what << ": no row for " << key;
    }
  }
}

// As the driver does: the interception is decided before the build.
GraphBuildResult build(Facts f, CountingHooks& counting, bool warm = true) {
  decide_interception(f);
  ProbeResults caches = warm ? warm_caches(f) : ProbeResults{};
  return build_graph(f, caches, counting.hooks());
}

std::vector<std::string> main_edges(const TopologyGraph& g) {
  std::vector<std::string> out;
  for (const auto& e : g.edges)
    if (e.kind == "main") out.push_back(e.from + "->" + e.to);
  return out;
}

TEST(GraphBuild, EveryScenarioKeepsTheInvariantsAndNeedsNoLiveProbe) {
  for (const char* s : {"direct", "offline", "bare", "tun", "explicit"}) {
    Facts f = captured_host(s);
    CountingHooks counting;
    GraphBuildResult r = build(f, counting);
    expect_invariants(r.graph, s);
    EXPECT_EQ(counting.pings + counting.lookups, 0u) << s;
    EXPECT_EQ(r.ping_misses + r.dns_misses, 0u) << s;
    ASSERT_FALSE(r.graph.nodes.empty());
    EXPECT_EQ(r.graph.nodes[0].id, "app");
  }
}

TEST(GraphBuild, ColdCachesProbeEachHostOnce) {
  Facts f = captured_host("direct");
  CountingHooks counting;
  GraphBuildResult r = build(f, counting, false);
  // The gateway, portal and API; the two resolvers.
  EXPECT_EQ(r.ping_misses, 3u);
  EXPECT_EQ(r.dns_misses, 2u);
  EXPECT_EQ(counting.pings, r.ping_misses);
  EXPECT_EQ(counting.lookups, r.dns_misses);
}

TEST(GraphBuild, DirectHostPath) {
  Facts f = captured_host("direct");
  f.tcp_sockets.push_back({"192.168.50.10", 47726, "1.1.1.1", 443, 6, 0});
  CountingHooks counting;
  GraphBuildResult r = build(f, counting);
  const TopologyGraph& g = r.graph;
  EXPECT_EQ(main_edges(g),
            (std::vector<std::string>{"nic-2->gw-v4-2-192.168.50.1",
                                      "gw-v4-2-192.168.50.1->isp-v4-2-192.168.50.1",
                                      "isp-v4-2-192.168.50.1->remote-1.1.1.1", "app->nic-2"}));
  const GraphEdge* app = find_edge(g, "app", "nic-2");
  EXPECT_EQ(std::make_tuple(app->fromItem, app->evidence),
            std::make_tuple("default", "OS selected default route"));
  const NodeItem* inventory = find_item(find_node(g, "app"), "adapter-inventory");
  ASSERT_TRUE(inventory && inventory->detail);
  ASSERT_EQ(inventory->detail->items.size(), 1u);  // not lo, not the selected enp3s0
  EXPECT_EQ(std::make_tuple(inventory->detail->items[0].id, inventory->detail->items[0].v,
                            inventory->detail->items[0].status),
            std::make_tuple("if-3", "wlp2s0", "DOWN"));
  EXPECT_EQ(find_item(find_node(g, "app"), "default-v6")->meta,
            "same interface as IPv4 selected route");
  const GraphEdge* zek = find_edge(g, "zekportal", "zekapi");
  ASSERT_TRUE(zek);
  EXPECT_EQ(std::make_tuple(zek->kind, zek->confidence, zek->bad),
            std::make_tuple("zek", 1.0, true));  // no API probe result in these facts
  EXPECT_FALSE(find_node(g, "intercept-evidence"));
  EXPECT_EQ(explicit_policy_of(f), ExplicitPolicy::kNoLocalListener);
}

TEST(GraphBuild, NoDefaultRouteListsEveryOtherAdapter) {
  Facts f = captured_host("direct");
  std::erase_if(f.routes, [](const RouteEntry& r) { return is_default_route(r); });
  f.default_route_v4.reset();
  f.default_route_v6.reset();
  f.interception.level = InterceptionLevel::kPossible;
  f.interception.confidence = 0.5;
  CountingHooks counting;
  const TopologyGraph g = build(f, counting).graph;
  expect_invariants(g, "no default route");
  EXPECT_TRUE(main_edges(g).empty());
  const NodeItem* inventory = find_item(find_node(g, "app"), "adapter-inventory");
  ASSERT_TRUE(inventory && inventory->detail);
  std::vector<std::string> listed;
  for (const auto& i : inventory->detail->items) listed.push_back(i.v + ":" + i.k);
  EXPECT_EQ(listed, (std::vector<std::string>{"enp3s0:adapter(up)", "wlp2s0:adapter"}));
  EXPECT_EQ(inventory->v, "2");
  EXPECT_TRUE(find_node(g, "intercept-evidence"));
  EXPECT_TRUE(find_node(g, "zekportal"));
}

TEST(GraphBuild, BareHostHasOnlyTheSourceSide) {
  Facts f = captured_host("bare");
  CountingHooks counting;
  const TopologyGraph g = build(f, counting).graph;
  EXPECT_TRUE(main_edges(g).empty());
  EXPECT_FALSE(find_item(find_node(g, "app"), "adapter-inventory"));  // lo only
  EXPECT_FALSE(find_item(find_node(g, "app"), "default"));
}

TEST(GraphBuild, TunnelSelectedWithItsOwnerAndCapture) {
  Facts f = captured_host("tun");
  f.processes_by_pid[28803] = {28803, "mihomo", "/usr/bin/mihomo", "mihomo -d /etc/mihomo"};
  f.processes_by_pid[28915] = {28915, "firefox", "/usr/lib/firefox/firefox", ""};
  f.proxy_processes = {f.processes_by_pid[28803]};
  CoreControllerInfo core;
  core.pid = 28803;
  core.config_lines = {"tun:", "  device: tun0"};
  core.selected_controller = "http://127.0.0.1:9090";
  core.connections = parse_connections(read_data("captures/tun/mihomo_connections.json"));
  f.core_infos = {core};
  f.interception.level = InterceptionLevel::kVisibleTunnel;
  CountingHooks counting;
  GraphBuildResult r = build(f, counting);
  const TopologyGraph& g = r.graph;
  expect_invariants(g, "tun");
  const GraphNode* tun = find_node(g, "tun-4-l1");
  ASSERT_TRUE(tun);
  EXPECT_TRUE(tun->sel);
  EXPECT_EQ(tun->ifIndex, 4);
  EXPECT_EQ(find_item(tun, "owner")->v, "mihomo · PID 28803");
  EXPECT_EQ(find_item(tun, "owner")->status, "OK");
  // firefox sent its connection to the mixed port ("HTTP"): the core's card
  // carries it, the tunnel does not.
  EXPECT_FALSE(find_edge(g, "tun-4-l1", "capture-28915"));
  const GraphEdge* capture = find_edge(g, "proc-28803-l2", "capture-28915");
  ASSERT_TRUE(capture);
  EXPECT_EQ(std::make_tuple(capture->kind, capture->confidence, capture->evidence.substr(0, 38)),
            std::make_tuple("main", 0.99, std::string("API-observed explicit use of the proxy")));
  EXPECT_TRUE(find_edge(g, "tun-4-l1", "proc-28803-l2"));
  // Under the tunnel, the carrier is IPv6's selected route and IPv4's alternate.
  std::set<std::string> to_carrier;
  for (const auto& e : g.edges)
    if (e.from == "app" && e.to == "nic-2") to_carrier.insert(e.fromItem + ":" + e.kind);
  EXPECT_EQ(to_carrier, (std::set<std::string>{":alt", "default-v6:main"}));
  // A tunnel verdict on the selected route: no interception side card.
  EXPECT_FALSE(find_node(g, "intercept-evidence"));

  // The same connection through the TUN inbound hangs off the tunnel.
  ASSERT_EQ(f.core_infos[0].connections.size(), 1u);
  f.core_infos[0].connections[0].inbound_type = "Tun";
  const TopologyGraph tunnelled = build(f, counting).graph;
  capture = find_edge(tunnelled, "tun-4-l1", "capture-28915");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->evidence.substr(0, 28), "API-observed process capture");
}

TEST(GraphBuild, InterceptionCardCarriesTheAssessment) {
  struct Case {
    InterceptionLevel level;
    double confidence, stored;
    bool card;
  };
  const Case cases[] = {{InterceptionLevel::kLikely, 0.657, 0.66, true},
                        {InterceptionLevel::kPossible, 0.4, 0.4, true},
                        {InterceptionLevel::kNone, 0.2, 0, false}};
  for (const Case& c : cases) {
    Facts f = captured_host("direct");
    f.interception.level = c.level;
    f.interception.confidence = c.confidence;
    f.interception.score = 3.456;
    for (int i = 0; i < 9; ++i) f.interception.signals.push_back("signal " + std::to_string(i));
    CountingHooks counting;
    GraphBuildResult r = build(f, counting);
    const GraphNode* card = find_node(r.graph, "intercept-evidence");
    EXPECT_EQ(card != nullptr, c.card) << level_text(c.level);
    const GraphEdge* e = find_edge(r.graph, "app", "intercept-evidence");
    EXPECT_EQ(e != nullptr, c.card) << level_text(c.level);
    EXPECT_DOUBLE_EQ(r.graph.interception.score, 3.46);
    if (!card || !e) continue;
    EXPECT_EQ(std::make_tuple(e->kind, e->confidence, e->bad, e->fromItem),
              std::make_tuple("evidence", c.stored, false, "intercept-evidence"));
    EXPECT_EQ(card->layoutLane, "evidence");
    EXPECT_EQ(card->items.size(), 1u + 7u);  // the score row and seven signals
  }
}

// The graph and the findings read a proxy setting's listener by one rule, so
// the card is drawn failed exactly when the findings call the setting dead.
TEST(GraphBuild, ConfiguredProxyFailsExactlyWhenTheFindingsSaySo) {
  struct Row {
    const char* host;
    const char* listener;  // "*": a dual-stack socket
    bool dead;
  } rows[] = {
      {"::1", "0.0.0.0", true},
      {"::1", "*", false},
      {"127.0.0.1", "0.0.0.0", false},
      {"127.0.0.1", "::", true},
  };
  for (const auto& r : rows) {
    Facts f = captured_host("direct");
    f.proxy_settings.endpoints = {{"HTTP_PROXY", r.host, "http", 7890}};
    bool dual = std::string_view(r.listener) == "*";
    f.tcp_listeners.push_back({dual ? "0.0.0.0" : r.listener, 7890, "", 0, kTcpListen, 77, dual});
    CountingHooks counting;
    GraphBuildResult g = build(f, counting);
    bool drawn_dead = find_node(g.graph, fmt::format("cfgproxy-dead-{}-7890", r.host)) != nullptr;
    bool drawn_live = find_node(g.graph, fmt::format("cfgproxy-{}-7890", r.host)) != nullptr;
    decide_interception(f);
    auto findings = diagnose(f, {});
    bool said_dead = std::any_of(findings.begin(), findings.end(),
                                 [](const Finding& x) { return x.code == "proxy-setting-dead"; });
    EXPECT_EQ(drawn_dead, r.dead) << r.host << " vs " << r.listener;
    EXPECT_EQ(drawn_live, !r.dead) << r.host << " vs " << r.listener;
    EXPECT_EQ(said_dead, r.dead) << r.host << " vs " << r.listener;
  }
}

TEST(GraphBuild, ConfiguredProxiesAndTheirListeners) {
  Facts f = captured_host("explicit");
  f.processes_by_pid[28447] = {28447, "tinyproxy", "/usr/bin/tinyproxy", "tinyproxy"};
  f.proxy_settings.endpoints = {{"HTTP_PROXY", "127.0.0.1", "http", 8888},
                                {"ALL_PROXY", "127.0.0.1", "socks5", 9999},
                                {"https_proxy", "proxy.example.edu", "http", 3128}};
  f.interception.level = InterceptionLevel::kPossible;
  CountingHooks counting;
  counting.env = Environment({{"HTTP_PROXY", "http://labuser:lab-pw-http-9d1e@127.0.0.1:8888"},
                              {"ALL_PROXY", "socks5://127.0.0.1:9999"},
                              {"https_proxy", "http://u:p@proxy.example.edu:3128"},
                              {"no_proxy", "localhost,.campus"}});
  GraphBuildResult r = build(f, counting);
  const TopologyGraph& g = r.graph;
  expect_invariants(g, "explicit");
  const GraphNode* policy = find_node(g, "policy-env");
  ASSERT_TRUE(policy);
  EXPECT_EQ(find_item(policy, "ENV:HTTP_PROXY")->v, "http://127.0.0.1:8888");
  EXPECT_TRUE(find_item(policy, "ENV:https_proxy"));  // the lower-case spelling is read too
  EXPECT_EQ(find_item(policy, "proxy-bypass")->v, "environment bypass list");

  const GraphNode* live = find_node(g, "cfgproxy-127.0.0.1-8888");
  ASSERT_TRUE(live);
  EXPECT_EQ(find_item(live, "owner")->v, "tinyproxy · PID 28447");
  EXPECT_EQ(find_edge(g, "cfgproxy-127.0.0.1-8888", "proc-28447-l2")->kind, "policy");
  const GraphNode* dead = find_node(g, "cfgproxy-dead-127.0.0.1-9999");
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->status, "FAIL");
  EXPECT_TRUE(find_edge(g, "policy-env", "cfgproxy-dead-127.0.0.1-9999")->bad);
  const GraphNode* remote = find_node(g, "cfgproxy-proxy.example.edu-3128");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->sub, "remote policy endpoint · application dependent");
  // A resolved local proxy and no tunnel: the evidence is explained by policy.
  EXPECT_EQ(explicit_policy_of(f), ExplicitPolicy::kAttributed);
  EXPECT_FALSE(find_node(g, "intercept-evidence"));

  // No credential anywhere in the graph.
  std::function<void(const std::vector<NodeItem>&)> scan = [&](const std::vector<NodeItem>& items) {
    for (const auto& i : items) {
      for (const std::string* t : {&i.k, &i.v, &i.meta})
        for (const char* secret : {"labuser", "lab-pw-http-9d1e", "u:p@"})
          EXPECT_EQ(t->find(secret), std::string::npos) << i.id << ": " << *t;
      if (i.detail) scan(i.detail->items);
    }
  };
  for (const auto& n : g.nodes) scan(n.items);
}

TEST(GraphBuild, ListenerRowsAreCapped) {
  struct Case {
    int listeners;
    size_t rows;
    const char* more;  // value of "listen-more", empty when absent
  };
  const Case cases[] = {{30, 24, "6 additional listeners"}, {24, 24, ""}, {3, 3, ""}};
  for (const Case& c : cases) {
    Facts f = captured_host("direct");
    f.processes_by_pid[77] = {77, "xray", "/usr/bin/xray", "xray run"};
    f.proxy_processes = {f.processes_by_pid[77]};
    for (int i = 0; i < c.listeners; ++i)
      f.tcp_listeners.push_back({"127.0.0.1", static_cast<uint16_t>(20000 + i), "", 0, 2, 77});
    for (int i = 0; i < 20; ++i)
      f.udp_sockets.push_back({"127.0.0.1", static_cast<uint16_t>(30000 + i), "", 0, 0, 77});
    CountingHooks counting;
    const TopologyGraph g = build(f, counting).graph;
    const GraphNode* card = find_node(g, "proc-77-l2");
    ASSERT_TRUE(card) << c.listeners;
    size_t listen = 0, udp = 0;
    for (const auto& i : card->items) {
      if (i.id.starts_with("listen-") && i.id != "listen-more") ++listen;
      if (i.id.starts_with("udp-") && i.id != "udp-more") ++udp;
    }
    EXPECT_EQ(listen, c.rows) << c.listeners;
    const NodeItem* more = find_item(card, "listen-more");
    EXPECT_EQ(more ? more->v : "", c.more) << c.listeners;
    EXPECT_EQ(udp, 16u);
    EXPECT_EQ(find_item(card, "udp-more")->v, "4 additional bindings");
  }
}

}  // namespace
}  // namespace corvale
