#include "mihomo/controller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "facts/runtime_process.h"

namespace corvale {
namespace {

using json = nlohmann::json;

TEST(ConnectionSummary, JoinsRuleAndChain) {
  struct Row {
    const char* conn;
    const char* want;
  } rows[] = {
      {R"({"rule":"DomainSuffix","rulePayload":"google.com","chains":["HK 01","Proxy"]})",
       "DomainSuffix:google.com -> HK 01 / Proxy"},
      {R"({"rule":"Match","rulePayload":"","chains":["DIRECT"]})", "Match -> DIRECT"},
      {R"({"rule":"Match"})", "Match"},
      {R"({"chains":["DIRECT"]})", "DIRECT"},
      {R"({"rule":7,"rulePayload":"x","chains":[1,"A",null,"B"]})", "A / B"},
      {R"({"rule":"GeoIP","rulePayload":"CN","chains":"DIRECT"})", "GeoIP:CN"},
      {R"({})", ""},
      {R"([1,2])", ""},
      {R"("text")", ""},
  };
  for (const auto& r : rows) {
    auto conns = parse_connections(std::string(R"({"connections":[)") + r.conn + "]}");
    EXPECT_EQ(conns.empty() ? "" : connection_summary(conns[0]), r.want) << r.conn;
  }
}

TEST(ControllerCandidates, DefaultsControllerAndOwnLocalListeners) {
  std::vector<SocketEntry> listeners = {
      {"127.0.0.1", 7897, "", 0, kTcpListen, 42},   {"0.0.0.0", 9097, "", 0, kTcpListen, 42},
      {"::", 53000, "", 0, kTcpListen, 42},         {"127.0.0.1", 1024, "", 0, kTcpListen, 42},
      {"192.168.1.5", 8000, "", 0, kTcpListen, 42}, {"127.0.0.1", 8888, "", 0, kTcpListen, 7},
      {"::1", 9191, "", 0, kTcpListen, 42},
  };
  auto c = controller_candidates(std::string("0.0.0.0:9090"), 42, listeners);
  EXPECT_EQ(c, (std::vector<std::string>{"0.0.0.0:9090", "127.0.0.1:53000", "127.0.0.1:7897",
                                         "127.0.0.1:9090", "127.0.0.1:9097", "[::1]:9191"}));
  // A named pipe controller is not an HTTP endpoint.
  EXPECT_EQ(controller_candidates(std::string("\\\\.\\pipe\\verge-mihomo"), 0, listeners),
            (std::vector<std::string>{"127.0.0.1:9090", "127.0.0.1:9097"}));
}

TEST(LocalControllerHost, OnlyThisMachine) {
  std::set<std::string> local = {"192.168.1.5", "fe80::1", "2001:db8::5"};
  struct Row {
    const char* host;
    bool local;
  } rows[] = {
      {"127.0.0.1", true},        {"127.8.9.10", true},      {"::1", true},
      {"localhost", true},        {"192.168.1.5", true},     {"2001:DB8::5", true},
      {"::ffff:127.0.0.1", true}, {"203.0.113.9", false},    {"192.168.1.6", false},
      {"example.com", false},     {"localhost.evil", false}, {"", false},
      {"0.0.0.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_local_controller_host(r.host, local), r.local) << r.host;
}

// A recording stand-in for the HTTP edge.
struct FakeHttp {
  struct Call {
    std::string host;
    uint16_t port;
    std::string path;
    HeaderList headers;
  };
  std::map<std::string, HttpResult> replies;  // "host:port path" -> reply
  mutable std::mutex mu;
  mutable std::vector<Call> calls;
  std::map<std::string, std::string> environ;  // the core's own variables

  ControllerFns fns(std::map<std::string, std::string> files = {}, std::string cwd = "/") {
    ControllerFns f;
    f.get = [this](const std::string& host, uint16_t port, const std::string& path,
                   const HeaderList& headers, uint64_t) -> HttpResult {
      std::lock_guard lock(mu);
      calls.push_back({host, port, path, headers});
      auto it = replies.find(host + ":" + std::to_string(port) + " " + path);
      return it == replies.end() ? std::nullopt : it->second;
    };
    f.read_config = [files](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    f.list_config_dir = [files](const std::string& dir) {
      std::vector<std::string> out;
      for (const auto& [path, text] : files)
        if (path.starts_with(dir + "/") && path.ends_with(".json") &&
            path.find('/', dir.size() + 1) == std::string::npos)
          out.push_back(path);
      return out;
    };
    f.process_cwd = [cwd](uint32_t) -> std::optional<std::string> { return cwd; };
    f.process_environ = [env = environ](uint32_t) { return env; };
    return f;
  }
};

HttpResponse ok(std::string body) { return HttpResponse{std::move(body), 1, 200}; }

TEST(DiscoverCore, RemoteControllerIsSkippedAndNeverContacted) {
  FakeHttp http;
  http.replies["127.0.0.1:9090 /version"] = ok(R"({"version":"v1.18.5"})");
  http.replies["127.0.0.1:9090 /connections"] = ok(R"({"connections":[]})");
  http.replies["127.0.0.1:9090 /configs"] =
      ok(R"({"mixed-port":7897,"tun":{"enable":true,"device":"Mihomo","stack":"Mixed"}})");
  ProcessInfo core{77, "mihomo", "/usr/bin/mihomo",
                   "/usr/bin/mihomo -ext-ctl 203.0.113.9:9090 -secret topsecret"};
  auto info = discover_core(core, {}, {"192.168.1.5"}, http.fns());
  EXPECT_EQ(info.skipped_endpoints, std::vector<std::string>{"203.0.113.9:9090"});
  ASSERT_FALSE(http.calls.empty()) << "no request was made";
  for (const auto& c : http.calls) EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(info.selected_controller, "http://127.0.0.1:9090");
  EXPECT_EQ(info.version, "v1.18.5");
  EXPECT_EQ(info.runtime_tun_device, "Mihomo");
  for (const auto& r : info.endpoint_results)
    EXPECT_EQ(r.label.find("203.0.113.9"), std::string::npos);
}

// The TUN device of a running core's /configs: only an enabled TUN with a
// name an interface can have.
TEST(RuntimeConfig, TunDeviceOfAnEnabledTun) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {R"({"tun":{"enable":true,"device":"Mihomo","stack":"Mixed","dns-hijack":["any:53"]}})",
       "Mihomo"},
      {R"({"tun":{"enable":false,"device":"Meta"}})", std::nullopt},
      {R"({"tun":{"enable":"true","device":"Meta"}})", std::nullopt},
      {R"({"tun":{"enable":true,"device":""}})", std::nullopt},
      {R"({"tun":{"enable":true,"device":"../../etc/x"}})", std::nullopt},
      {R"({"tun":{"enable":true,"device":"a-name-far-too-long"}})", std::nullopt},
      {R"({"tun":{"enable":true,"device":7}})", std::nullopt},
      {R"({"tun":null})", std::nullopt},
      {R"(["tun"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, want] : rows) EXPECT_EQ(runtime_tun_device(body), want) << body;
}

// A controller address carrying credentials keeps them out of every list
// the record holds, wherever the address came from.
TEST(DiscoverCore, ControllerCredentialsReachNoList) {
  struct Row {
    std::string cmdline;
    std::map<std::string, std::string> files;
    bool local_9091 = false;  // the controller behind the credential is queried
  } rows[] = {
      {"mihomo -ext-ctl http://ctl:PASSWORD@127.0.0.1:9091", {}, true},
      {"mihomo -ext-ctl ctl:PASSWORD@203.0.113.9:9090", {}},
      {"mihomo -f /c.yaml",
       {{"/c.yaml", "external-controller: http://ctl:PASSWORD@127.0.0.1:9091\n"}},
       true},
      {"mihomo -f /c.yaml",
       {{"/c.yaml", "external-controller: http://ctl:PASS@WORD@203.0.113.9:9090/ui\n"}}},
      {"mihomo -ext-ctl http://ctl:PASS/WORD@127.0.0.1:9091", {}, true},
      {"mihomo -ext-ctl ctl:PA/SS?WO#RD@127.0.0.1:9091", {}, true},
      {"mihomo -f /c.yaml",
       {{"/c.yaml", "external-controller: http://ctl:PA/SS@W#ORD@127.0.0.1:9091\n"}},
       true},
  };
  for (const auto& r : rows) {
    FakeHttp http;
    auto info = discover_core({77, "mihomo", "", r.cmdline}, {}, {}, http.fns(r.files));
    size_t asked = 0;
    for (const auto& c : http.calls) asked += c.host == "127.0.0.1" && c.port == 9091;
    EXPECT_EQ(asked > 0, r.local_9091) << r.cmdline;
    for (const auto& v : {info.endpoint_candidates, info.skipped_endpoints})
      for (const auto& x : v) {
        EXPECT_EQ(x.find("PASS"), std::string::npos) << x;
        EXPECT_EQ(x.find("ctl"), std::string::npos) << x;
      }
    for (const auto& r2 : info.endpoint_results)
      EXPECT_EQ(r2.label.find("PASS"), std::string::npos) << r2.label;
  }
  FakeHttp http;
  auto info = discover_core(
      {77, "mihomo", "", "mihomo -ext-ctl http://ctl:PASSWORD@127.0.0.1:9091"}, {}, {}, http.fns());
  bool asked = false;  // the endpoint behind the credentials is still queried
  for (const auto& c : http.calls) asked |= c.host == "127.0.0.1" && c.port == 9091;
  EXPECT_TRUE(asked);
  EXPECT_EQ(parse_controller_endpoint("http://u:p@ss@[::1]:9090/ui"),
            (ControllerEndpoint{"::1", 9090}));
  // A later '@' may end the password: the controller is taken only after it.
  EXPECT_EQ(parse_controller_endpoint("http://u:p@ss@[::1]:9090/ui?x=a@b"),
            (ControllerEndpoint{"b", 80}));
}

TEST(DiscoverCore, PortOfAnotherProcessGetsNoSecret) {
  FakeHttp http;
  std::vector<SocketEntry> listeners = {
      {"127.0.0.1", 9090, "", 0, kTcpListen, 999},  // someone else's 9090
      {"0.0.0.0", 9097, "", 0, kTcpListen, 0},      // owner unknown: still asked
      {"127.0.0.1", 19090, "", 0, kTcpListen, 5},   // the core's own
      {"::1", 19090, "", 0, kTcpListen, 999},
  };
  auto info = discover_core({5, "mihomo", "", "mihomo -secret abcdef -ext-ctl 127.0.0.1:19090"},
                            listeners, {}, http.fns());
  EXPECT_EQ(info.skipped_endpoints, std::vector<std::string>{"127.0.0.1:9090"});
  std::set<uint16_t> asked;
  for (const auto& c : http.calls) asked.insert(c.port);
  EXPECT_EQ(asked, (std::set<uint16_t>{9097, 19090}));
}

TEST(DiscoverCore, OwnAddressControllerIsQueried) {
  FakeHttp http;
  ProcessInfo core{77, "mihomo", "", "mihomo -ext-ctl 192.168.1.5:9999"};
  auto info = discover_core(core, {}, {"192.168.1.5"}, http.fns());
  EXPECT_TRUE(info.skipped_endpoints.empty());
  bool asked = false;
  for (const auto& c : http.calls) asked |= c.host == "192.168.1.5" && c.port == 9999;
  EXPECT_TRUE(asked);
}

// Every text field of the record, as a report writer might print them.
std::string everything(const CoreControllerInfo& i) {
  std::string s = i.process_name + i.config_path.value_or("") + i.controller_text.value_or("") +
                  i.find_process_mode.value_or("") + i.tun_stack.value_or("") +
                  i.selected_controller.value_or("") + i.version;
  for (const auto& v : {i.config_lines, i.endpoint_candidates, i.skipped_endpoints})
    for (const auto& x : v) s += x + "\n";
  for (const auto& c : i.connections)
    s += c.id + c.host + c.process + c.process_path + connection_summary(c) + "\n";
  for (const auto& r : i.endpoint_results) s += r.label;
  for (const auto& p : i.proxies) s += p.name + p.type + p.server + p.port;
  return s;
}

TEST(DiscoverCore, SecretFromConfigIsSentButNeverKept) {
  FakeHttp http;
  http.replies["127.0.0.1:9097 /version"] = ok(R"({"meta":true,"version":"v1.19.0"})");
  http.replies["127.0.0.1:9097 /connections"] =
      ok(R"({"downloadTotal":1,"connections":[{"id":"a","rule":"Match","chains":["DIRECT"],)"
         R"("metadata":{"processPath":"/usr/bin/curl"}},{"id":"b"}]})");
  std::string config =
      "external-controller: 127.0.0.1:9097\nsecret: 'K9-hunter2-long'\n# backup: K9-hunter2-long\n"
      "find-process-mode: always\ntun:\n  stack: mixed\n";
  ProcessInfo core{501, "verge-mihomo", "/opt/verge/verge-mihomo",
                   "/opt/verge/verge-mihomo -d /home/u/.local/share/io.github.clash-verge-rev"};
  auto info = discover_core(
      core, {}, {},
      http.fns({{"/home/u/.local/share/io.github.clash-verge-rev/config.yaml", config}}));

  EXPECT_EQ(info.config_path, "/home/u/.local/share/io.github.clash-verge-rev/config.yaml");
  EXPECT_TRUE(info.has_secret);
  EXPECT_EQ(info.find_process_mode, "always");
  EXPECT_EQ(info.tun_stack, "mixed");
  EXPECT_EQ(info.selected_controller, "http://127.0.0.1:9097");
  EXPECT_EQ(info.version, "v1.19.0");
  ASSERT_EQ(info.connections.size(), 2u);
  EXPECT_EQ(connection_summary(info.connections[0]), "Match -> DIRECT");
  EXPECT_EQ(info.connections[0].process_path, "/usr/bin/curl");
  EXPECT_EQ(info.connections[1].id, "b");
  EXPECT_EQ(connection_summary(info.connections[1]), "");

  bool sent = false;
  for (const auto& c : http.calls)
    for (const auto& [name, value] : c.headers)
      sent |= name == "Authorization" && value == "Bearer K9-hunter2-long";
  EXPECT_TRUE(sent);
  EXPECT_EQ(everything(info).find("K9-hunter2-long"), std::string::npos);
}

TEST(DiscoverCore, CommandLineSecretWinsAndNoSecretMeansNoHeader) {
  FakeHttp with;
  ProcessInfo core{9, "clash", "", "clash -f /etc/c.yaml -secret cli-secret"};
  discover_core(core, {}, {}, with.fns({{"/etc/c.yaml", "secret: file-secret\n"}}));
  ASSERT_FALSE(with.calls.empty());
  for (const auto& c : with.calls)
    EXPECT_EQ(c.headers, (HeaderList{{"Authorization", "Bearer cli-secret"}}));

  FakeHttp without;
  auto info = discover_core({9, "clash", "", "clash"}, {}, {}, without.fns());
  EXPECT_FALSE(info.has_secret);
  ASSERT_FALSE(without.calls.empty());
  for (const auto& c : without.calls) EXPECT_TRUE(c.headers.empty());
}

TEST(DiscoverCore, RelativeConfigIsReadFromTheCoresDirectory) {
  FakeHttp http;
  std::map<std::string, std::string> files = {
      {"/home/u/clash/profiles/a.yaml", "external-controller: :19090\n"},
      {"/etc/mihomo/profiles/a.yaml", "external-controller: 127.0.0.1:19091\n"}};
  auto plain = discover_core({3, "clash", "", "clash -f profiles/a.yaml"}, {}, {},
                             http.fns(files, "/home/u/clash"));
  EXPECT_EQ(plain.config_path, "/home/u/clash/profiles/a.yaml");
  EXPECT_EQ(plain.controller_text, ":19090");
  // ":19090" has no host to connect to: listed as not answering, never requested.
  ASSERT_FALSE(plain.endpoint_results.empty());
  ASSERT_FALSE(http.calls.empty()) << "no request was made";
  for (const auto& c : http.calls) EXPECT_NE(c.host, "");

  auto with_dir = discover_core({3, "clash", "", "clash -d /etc/mihomo -f profiles/a.yaml"}, {}, {},
                                http.fns(files, "/home/u/clash"));
  EXPECT_EQ(with_dir.controller_text, "127.0.0.1:19091");

  FakeHttp nocwd;
  auto fns = nocwd.fns(files);
  fns.process_cwd = [](uint32_t) { return std::optional<std::string>(); };
  auto unknown = discover_core({3, "clash", "", "clash -f profiles/a.yaml"}, {}, {}, fns);
  EXPECT_TRUE(unknown.config_lines.empty());
  EXPECT_FALSE(unknown.controller_text);
}

TEST(DiscoverCore, FailuresLeaveFieldsEmpty) {
  FakeHttp http;
  http.replies["127.0.0.1:9090 /version"] = HttpResponse{"Unauthorized", 1, 401};
  http.replies["127.0.0.1:9097 /version"] = ok("   \r\n");
  auto none = discover_core({5, "mihomo", "", "mihomo -d /nowhere"}, {}, {}, http.fns());
  EXPECT_EQ(none.config_path, "/nowhere/config.yaml");
  EXPECT_TRUE(none.config_lines.empty());
  EXPECT_FALSE(none.selected_controller);
  EXPECT_TRUE(none.connections.empty());
  ASSERT_EQ(none.endpoint_results.size(), 2u);
  for (const auto& r : none.endpoint_results) EXPECT_FALSE(r.answered);
  ASSERT_FALSE(http.calls.empty()) << "no request was made";
  for (const auto& c : http.calls) EXPECT_EQ(c.path, "/version");

  // A web server that says 200 to anything (a GUI's single-instance port)
  // is no controller: /version must name a version.
  for (const char* body : {"v1 plain text", "ok", R"({"hello":"clash"})", R"({"version":1})"}) {
    FakeHttp h;
    h.replies["127.0.0.1:9090 /version"] = ok(body);
    EXPECT_FALSE(discover_core({5, "mihomo", "", "mihomo"}, {}, {}, h.fns()).selected_controller)
        << body;
  }

  // Answers /version, but /connections is not JSON, or not the expected shape.
  for (const char* body : {"{not json", R"({"connections":{}})", R"([{"id":1}])", "\xff\xfe"}) {
    FakeHttp h;
    h.replies["127.0.0.1:9090 /version"] = ok(R"({"version":""})");
    h.replies["127.0.0.1:9090 /connections"] = ok(body);
    auto info = discover_core({5, "mihomo", "", "mihomo"}, {}, {}, h.fns());
    EXPECT_EQ(info.selected_controller, "http://127.0.0.1:9090") << body;
    EXPECT_EQ(info.version, "");
    EXPECT_TRUE(info.connections.empty()) << body;
  }
}

TEST(DiscoverCore, EndpointsAreQueriedOnceEach) {
  FakeHttp http;
  // 0.0.0.0:9090 and the default 127.0.0.1:9090 are the same endpoint.
  auto info = discover_core({5, "mihomo", "", "mihomo -ext-ctl 0.0.0.0:9090"},
                            {{"0.0.0.0", 9090, "", 0, kTcpListen, 5}}, {}, http.fns());
  EXPECT_EQ(info.endpoint_candidates,
            (std::vector<std::string>{"0.0.0.0:9090", "127.0.0.1:9090", "127.0.0.1:9097"}));
  EXPECT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(info.endpoint_results.size(), 2u);
}

TEST(DiscoverCore, ControlCharactersInASecretAreNeverWrittenToTheWire) {
  FakeHttp http;
  discover_core({5, "mihomo", "",
                 R"(mihomo -secret "a)"
                 "\r\nX-Injected: 1\""},
                {}, {}, http.fns());
  ASSERT_FALSE(http.calls.empty()) << "no request was made";
  for (const auto& c : http.calls) EXPECT_TRUE(c.headers.empty());
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvale-mihomo-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(ConfigFileTest, ReadsRegularFilesOnly) {
  std::string regular = write("config.yaml", "secret: x\n");
  EXPECT_EQ(read_config_file(regular), "secret: x\n");
  std::filesystem::create_symlink(regular, dir_ / "link.yaml");
  EXPECT_EQ(read_config_file((dir_ / "link.yaml").string()), std::nullopt);
  EXPECT_EQ(read_config_file(dir_.string()), std::nullopt);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_config_file((dir_ / "fifo").string()), std::nullopt);  // must not block
  EXPECT_EQ(read_config_file((dir_ / "missing").string()), std::nullopt);
  EXPECT_EQ(read_config_file("/dev/zero"), std::nullopt);
}

TEST_F(ConfigFileTest, LargeFileIsCutAtTheLastWholeLine) {
  std::string line(99, 'a');
  line += '\n';
  std::string text;
  while (text.size() <= kMaxConfigBytes + 5000) text += line;
  auto got = read_config_file(write("big.yaml", text));
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), kMaxConfigBytes);
  EXPECT_EQ(got->size() % line.size(), 0u);
  EXPECT_EQ(got->back(), '\n');
}

TEST_F(ConfigFileTest, DiscoverReadsTheRealFile) {
  write("config.yaml",
        "external-controller: 127.0.0.1:1\nsecret: abcdefgh\ntun:\n  stack: system\n");
  ControllerFns fns;
  fns.get = [](const std::string&, uint16_t, const std::string&, const HeaderList&, uint64_t) {
    return HttpResult();
  };
  auto info = discover_core({1, "mihomo", "", "mihomo -d " + dir_.string()}, {}, {}, fns);
  EXPECT_EQ(info.tun_stack, "system");
  ASSERT_EQ(info.config_lines.size(), 4u);
  EXPECT_EQ(info.config_lines[1], "secret: <redacted>");
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

// A controller reply nested far deeper than any connection record: the entry
// is dropped instead of being rendered recursively into a stack overflow.
TEST(DiscoverCore, DeeplyNestedConnectionIsDropped) {
  FakeHttp http;
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  http.replies["127.0.0.1:9090 /version"] = HttpResponse{"{\"version\":\"v1\"}", 1, 200};
  http.replies["127.0.0.1:9090 /connections"] =
      HttpResponse{"{\"connections\":[{\"rule\":\"MATCH\"}," + deep + "]}", 1, 200};
  ProcessInfo core{77, "mihomo", "", "mihomo -ext-ctl 127.0.0.1:9090"};
  auto info = discover_core(core, {}, {}, http.fns());
  EXPECT_EQ(info.selected_controller, "http://127.0.0.1:9090");
  ASSERT_EQ(info.connections.size(), 1u);
  EXPECT_EQ(info.connections[0].rule, "MATCH");
}

// Where the controller, its unix socket and the secret come from: the
// command line, else the core's environment overrides, else its file (named
// by -d/-f, by CLASH_CONFIG_FILE / CLASH_HOME_DIR, or the user's default).
TEST(DiscoverCore, SettingsFollowTheCoresOwnPrecedence) {
  struct Case {
    std::string name, cmdline;
    std::map<std::string, std::string> environ, files;
    std::optional<std::string> controller, unix_socket, config;
    bool tcp_off;
    std::vector<std::string> tried;  // "host:port" in the order asked
  };
  const std::string verge =
      "external-controller: \"\"\nexternal-controller-unix: /tmp/verge/verge-mihomo.sock\n"
      "secret: set-your-secret\n";
  std::vector<Case> cases = {
      {"GUI's core: TCP off, unix socket from the command line",
       "verge-mihomo -d /app -f /app/clash-verge.yaml -ext-ctl-unix /tmp/verge/verge-mihomo.sock",
       {},
       {{"/app/clash-verge.yaml", "external-controller: \"\"\n"}},
       "",
       "/tmp/verge/verge-mihomo.sock",
       "/app/clash-verge.yaml",
       true,
       {"/tmp/verge/verge-mihomo.sock:0"}},
      {"unix socket from the file, no -d: the user's default path",
       "mihomo",
       {{"HOME", "/home/u"}},
       {{"/home/u/.config/mihomo/config.yaml", verge}},
       "",
       "/tmp/verge/verge-mihomo.sock",
       "/home/u/.config/mihomo/config.yaml",
       true,
       {"/tmp/verge/verge-mihomo.sock:0"}},
      {"environment overrides beat the file, command line beats both",
       "mihomo -ext-ctl 127.0.0.1:9191",
       {{"CLASH_CONFIG_FILE", "/srv/c.yaml"},
        {"CLASH_OVERRIDE_EXTERNAL_CONTROLLER", "127.0.0.1:9292"},
        {"CLASH_OVERRIDE_EXTERNAL_CONTROLLER_UNIX", "/run/m.sock"}},
       {{"/srv/c.yaml", verge}},
       "127.0.0.1:9191",
       "/run/m.sock",
       "/srv/c.yaml",
       false,
       {"/run/m.sock:0", "127.0.0.1:9090", "127.0.0.1:9097", "127.0.0.1:9191"}},
      {"home dir variable; a relative socket path is not followed",
       "mihomo",
       {{"CLASH_HOME_DIR", "/srv/m"}},
       {{"/srv/m/config.yaml", "external-controller-unix: m.sock\n"}},
       std::nullopt,
       std::nullopt,
       "/srv/m/config.yaml",
       false,
       {"127.0.0.1:9090", "127.0.0.1:9097"}},
  };
  for (const auto& c : cases) {
    FakeHttp http;
    http.environ = c.environ;
    auto info = discover_core({5, "mihomo", "", c.cmdline}, {}, {}, http.fns(c.files));
    EXPECT_EQ(info.controller_text, c.controller) << c.name;
    EXPECT_EQ(info.unix_controller, c.unix_socket) << c.name;
    EXPECT_EQ(info.config_path, c.config) << c.name;
    EXPECT_EQ(info.tcp_controller_off, c.tcp_off) << c.name;
    std::vector<std::string> tried;
    for (const auto& call : http.calls)
      tried.push_back(call.host + ":" + std::to_string(call.port));
    std::sort(tried.begin() + (c.unix_socket ? 1 : 0), tried.end());
    EXPECT_EQ(tried, c.tried) << c.name;
  }
}

// The unix socket answers without the secret; the secret goes to no socket
// and the TCP ports a core switched off are not asked.
TEST(DiscoverCore, UnixSocketControllerIsAskedWithoutTheSecret) {
  FakeHttp http;
  http.environ = {{"CLASH_OVERRIDE_SECRET", "env-secret"}, {"PATH", "/bin"}};
  http.replies["/tmp/v.sock:0 /version"] = ok(R"({"version":"v1.19.0"})");
  http.replies["/tmp/v.sock:0 /connections"] =
      ok(R"({"connections":[{"metadata":{"type":"Tun","process":"curl"},"chains":["DIRECT"]}]})");
  auto info = discover_core({5, "verge-mihomo", "", "verge-mihomo -f /x -ext-ctl-unix /tmp/v.sock"},
                            {}, {}, http.fns({{"/x", "external-controller: ''\n"}}));
  EXPECT_EQ(info.selected_controller, "unix:/tmp/v.sock");
  EXPECT_EQ(info.version, "v1.19.0");
  EXPECT_EQ(info.connections.size(), 1u);
  EXPECT_TRUE(info.has_secret);
  ASSERT_EQ(http.calls.size(), 3u);  // /version, then /configs and /connections
  for (const auto& call : http.calls) EXPECT_TRUE(call.headers.empty()) << call.path;
}

// A configuration folder as the listing reads it: *.json regular files only,
// sorted; no link, folder, hidden or other file.
TEST(ConfigDirectory, OnlyJsonRegularFilesSorted) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("corvale-cfgdir-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub.json");
  for (const char* name : {"b.json", "a.json", "x.txt", ".hidden.json", ".json"})
    std::ofstream(dir / name) << "{}";
  fs::create_symlink(dir / "a.json", dir / "link.json");
  EXPECT_EQ(list_json_files(dir.string()),
            (std::vector<std::string>{(dir / "a.json").string(), (dir / "b.json").string()}));
  EXPECT_TRUE(list_json_files((dir / "missing").string()).empty());
  fs::remove_all(dir);
}

// Only the core's own settings variables survive; the rest of a process's
// environment (tokens, paths) is never kept.
TEST(CoreVariables, OnlyTheCoresSettingsAreKept) {
  std::string block(
      "HOME=/home/u\0AWS_SECRET=x\0CLASH_OVERRIDE_SECRET=a=b\0NOEQUALS\0"
      "CLASH_HOME_DIR=\0",
      77);
  std::map<std::string, std::string> want = {
      {"HOME", "/home/u"}, {"CLASH_OVERRIDE_SECRET", "a=b"}, {"CLASH_HOME_DIR", ""}};
  EXPECT_EQ(core_variables(block), want);
  EXPECT_TRUE(core_variables("").empty());
}

// sing-box: its JSON file (-c, relative to -D or its working directory, or
// config.json there) names the controller and secret under clash_api.
TEST(DiscoverCore, SingboxControllerFromItsJson) {
  struct Case {
    std::string name, cmdline;
    std::map<std::string, std::string> files;
    std::optional<std::string> config, controller;
    std::string auth;  // the header sent to 127.0.0.1:9090, "" for none
  };
  const std::string api = R"({"inbounds":[{"type":"tun"}],"experimental":{"clash_api":)"
                          R"({"external_controller":"127.0.0.1:9090","secret":"sb-secret"}}})";
  std::vector<Case> cases = {
      {"-D and -c",
       "sing-box run -D /etc/sb -c config.json",
       {{"/etc/sb/config.json", api}},
       "/etc/sb/config.json",
       "127.0.0.1:9090",
       "Bearer sb-secret"},
      {"working directory's config.json",
       "sing-box run",
       {{"/srv/config.json", api}},
       "/srv/config.json",
       "127.0.0.1:9090",
       "Bearer sb-secret"},
      {"the service's -C: the file of the folder that holds clash_api",
       "/usr/bin/sing-box -D /var/lib/sing-box -C /etc/sing-box run",
       {{"/etc/sing-box/00-inbounds.json", R"({"inbounds":[{"type":"tun"}]})"},
        {"/etc/sing-box/10-api.json", api}},
       "/etc/sing-box/10-api.json",
       "127.0.0.1:9090",
       "Bearer sb-secret"},
      {"-C relative to -D",
       "sing-box run -D /srv/sb -C conf",
       {{"/srv/sb/conf/api.json", api}, {"/srv/sb/conf/deeper/x.json", "{}"}},
       "/srv/sb/conf/api.json",
       "127.0.0.1:9090",
       "Bearer sb-secret"},
      {"-C without clash_api: the folder, no controller",
       "sing-box run -C /etc/sing-box",
       {{"/etc/sing-box/a.json", R"({"inbounds":[]})"}},
       "/etc/sing-box",
       std::nullopt,
       ""},
      {"no clash_api",
       "sing-box run -c /etc/sb.json",
       {{"/etc/sb.json", R"({"inbounds":[]})"}},
       "/etc/sb.json",
       std::nullopt,
       ""},
      {"broken JSON names nothing; mihomo's variables are ignored",
       "sing-box run -c /etc/sb.json",
       {{"/etc/sb.json", "{not json"}},
       "/etc/sb.json",
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    FakeHttp http;
    http.environ = {{"CLASH_OVERRIDE_SECRET", "not-for-sing-box"}};
    auto info = discover_core({6, "sing-box", "/usr/bin/sing-box", c.cmdline}, {}, {},
                              http.fns(c.files, "/srv"));
    EXPECT_EQ(info.config_path, c.config) << c.name;
    EXPECT_EQ(info.controller_text, c.controller) << c.name;
    std::string auth;
    for (const auto& call : http.calls)
      if (call.port == 9090)
        for (const auto& [k, v] : call.headers) auth = v;
    EXPECT_EQ(auth, c.auth) << c.name;
  }
}

}  // namespace
}  // namespace corvale
