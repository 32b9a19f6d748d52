#include "linux/proxy_config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace corvale {
namespace {

namespace fs = std::filesystem;

class ConfigTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmpfs when there is one: the wide-tree case makes hundreds of directories.
    std::error_code ec;
    fs::path tmp = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                       ? fs::path("/dev/shm")
                       : fs::temp_directory_path();
    std::string tmpl = (tmp / "corvale-cfg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void write(const std::string& rel, const std::string& text, const std::string& under = "") {
    fs::path p = fs::path(under.empty() ? root_ : under) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  std::string base_, root_, outside_;
};

TEST_F(ConfigTree, FindsConfigFilesUnderProxyNamedDirectoriesInOrder) {
  write("mihomo/config.yaml", "mixed-port: 7890");
  write("clash-verge/profiles/b.yml", "");
  write("clash-verge/profiles/a.YAML", "");
  write("clash-verge/notes.md", "");
  write("clash-verge/Country.mmdb", "");
  write("sing-box/config.json", "");
  write("Xray/etc/conf.d/inbound.toml", "");  // three levels: found
  write("v2ray/a/b/c/too-deep.json", "");     // four levels: not
  write("browser/proxy.conf", "");            // directory name does not match
  write("top-level.yaml", "");                // not in a proxy directory
  auto files = find_proxy_config_files({root_});
  std::vector<std::string> want = {
      path("Xray/etc/conf.d/inbound.toml"), path("clash-verge/profiles/a.YAML"),
      path("clash-verge/profiles/b.yml"), path("mihomo/config.yaml"), path("sing-box/config.json")};
  EXPECT_EQ(files, want);
}

TEST_F(ConfigTree, NeverFollowsSymbolicLinks) {
  write("secret.yaml", "10.66.66.66:6666", outside_);
  write("dir/inner.yaml", "10.66.66.66:6666", outside_);
  write("clash/real.yaml", "");
  fs::create_symlink(outside_ + "/secret.yaml", path("clash/link.yaml"));
  fs::create_directory_symlink(outside_ + "/dir", path("clash/linked-dir"));
  fs::create_directory_symlink(outside_, path("v2ray"));
  fs::create_directory_symlink(root_, path("clash/loop"));
  EXPECT_EQ(find_proxy_config_files({root_}), std::vector<std::string>{path("clash/real.yaml")});
  // A root that is itself a link is refused too.
  fs::create_directory_symlink(root_, base_ + "/root-link");
  EXPECT_TRUE(find_proxy_config_files({base_ + "/root-link"}).empty());

  // Reading refuses a link as well, should one appear after the search.
  std::vector<ProxyEndpoint> eps;
  collect_config_endpoints({path("clash/link.yaml")}, eps);
  EXPECT_TRUE(eps.empty());
}

TEST_F(ConfigTree, SkipsFifosAndOversizedFiles) {
  write("clash/ok.yaml", "");
  fs::create_directories(path("clash"));
  ASSERT_EQ(::mkfifo(path("clash/pipe.yaml").c_str(), 0600), 0);
  ASSERT_EQ(::truncate(path("clash/ok.yaml").c_str(), 0), 0);
  write("clash/huge.json", "");
  ASSERT_EQ(::truncate(path("clash/huge.json").c_str(), kMaxConfigFileBytes + 1), 0);
  write("clash/edge.json", "");
  ASSERT_EQ(::truncate(path("clash/edge.json").c_str(), kMaxConfigFileBytes), 0);
  auto files = find_proxy_config_files({root_});
  EXPECT_EQ(files, (std::vector<std::string>{path("clash/edge.json"), path("clash/ok.yaml")}));

  // Reading a fifo handed in directly neither blocks nor yields anything.
  std::vector<ProxyEndpoint> eps;
  collect_config_endpoints({path("clash/pipe.yaml"), path("clash/huge.json")}, eps);
  EXPECT_TRUE(eps.empty());
}

TEST_F(ConfigTree, FileBudgetAndRootOrder) {
  for (int i = 0; i < 100; ++i) write("clash/f" + std::to_string(1000 + i) + ".yaml", "");
  write("trojan/x.yaml", "", outside_);
  auto files = find_proxy_config_files({outside_, root_, root_ + "/", "", base_ + "/missing"});
  ASSERT_EQ(files.size(), kMaxConfigFiles);
  EXPECT_EQ(files.front(), outside_ + "/trojan/x.yaml");
  EXPECT_EQ(files[1], path("clash/f1000.yaml"));
  EXPECT_EQ(files.back(), path("clash/f1062.yaml"));
}

TEST_F(ConfigTree, WideAndDeepTreesStayBounded) {
  for (int i = 100; i < 300; ++i)
    fs::create_directories(path("proxy/d" + std::to_string(i) + "/x/y/z"));
  write("proxy/d100/first.yaml", "");
  write("proxy/d299/last.yaml", "");
  auto files = find_proxy_config_files({root_});
  // Each dN costs two directories of the budget, which runs out long before d299.
  EXPECT_EQ(files, std::vector<std::string>{path("proxy/d100/first.yaml")});
}

TEST_F(ConfigTree, CollectsEndpointsWithoutCredentialsOrText) {
  // No key of a known core's file: the generic extraction reads it.
  write("clash/config.yaml",
        "listen: 7890\n"
        "secret: TOPSECRET\n"
        "upstream: http://user:pw0rd@127.0.0.1:7891\n"
        "dns: [::1]:53\n"
        "# upstream: http://127.0.0.1:9050\n"
        "  ; Listen 127.0.0.1:8118\n"
        "// proxy 10.1.1.1:3128\n"
        "\xff\xfe garbage 127.0.0.1:1080\n");
  std::vector<ProxyEndpoint> eps;
  collect_config_endpoints(find_proxy_config_files({root_}), eps);
  std::string source = "config:" + path("clash/config.yaml");
  std::vector<ProxyEndpoint> want = {{source, "127.0.0.1", "http", 7891},
                                     {source, "::1", "", 53},
                                     {source, "127.0.0.1", "", 1080}};
  EXPECT_EQ(eps, want);
}

TEST(DefaultConfigRoots, FollowsTheEnvironment) {
  Environment env({{"HOME", "/home/u"},
                   {"XDG_CONFIG_HOME", "/home/u/cfg/"},
                   {"XDG_DATA_HOME", "relative/data"}});  // not absolute: ignored
  auto roots = default_config_roots(env);
  ASSERT_GE(roots.size(), 6u);
  EXPECT_EQ(roots[0], "/home/u/cfg");
  EXPECT_EQ(roots[1], "/home/u/.local/share");
  EXPECT_EQ(roots[2], "/etc");
  EXPECT_EQ(roots.back(), "/home/u");
  std::set<std::string> unique(roots.begin(), roots.end());
  EXPECT_EQ(unique.size(), roots.size());
  roots = default_config_roots(Environment());
  EXPECT_EQ(roots.front(), "/etc");
}

}  // namespace
}  // namespace corvale
