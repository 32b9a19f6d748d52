// Client of a mihomo/clash-family proxy core's external controller: finds the
// core's configuration and controller, asks which candidate endpoint answers
// /version and fetches /connections from the first that does.
//
// The core's secret is read at run time, sent only in the Authorization
// header and only to endpoints on this host; it is stored nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "facts/facts.h"
#include "probe/probe.h"

namespace corvale {

inline constexpr uint64_t kVersionTimeoutMs = 1000;
inline constexpr uint64_t kConnectionsTimeoutMs = 2000;
/// Largest configuration file read; a longer one is read up to this size.
inline constexpr size_t kMaxConfigBytes = 1u << 20;

struct ControllerEndpoint {
  std::string host;
  uint16_t port = 0;
  bool operator==(const ControllerEndpoint&) const = default;
};

/// "host:port", "http://user:pass@host:port/…", "[v6]:port"; 0.0.0.0 and :: become
/// 127.0.0.1; nothing for an empty text or port 0.
std::optional<ControllerEndpoint> parse_controller_endpoint(std::string_view text);
/// Value of "-name v", "--name=v" or "-name \"v w\"" in a command line.
std::optional<std::string> cmdline_option(std::string_view cmdline, std::string_view name);
/// Value of the first top-level "key: value" line, trimmed and unquoted.
std::optional<std::string> config_value(const std::vector<std::string>& lines,
                                        std::string_view key);
/// The `stack` value inside the top-level `tun:` block.
std::optional<std::string> parse_tun_stack(const std::vector<std::string>& lines);
/// Entries of the top-level `proxies:` list (name, type, server, port).
std::vector<ProxyEntry> parse_proxies(const std::vector<std::string>& lines);
/// sing-box's configuration: -c/--config, else "config.json", relative to
/// -D/--directory when that is given; possibly relative.
std::optional<std::string> singbox_config_path(std::string_view cmdline);
/// sing-box's -C/--config-directory (every *.json in it is part of the
/// configuration), relative to -D/--directory when that is given; possibly
/// relative; absent when not given.
std::optional<std::string> singbox_config_directory(std::string_view cmdline);
/// The controller sing-box's `experimental.clash_api` names: absent without
/// clash_api, empty when its external_controller is.
struct SingboxApi {
  std::optional<std::string> controller;
  std::string secret;
};
SingboxApi singbox_clash_api(const std::vector<std::string>& lines);
/// Configuration path named by the -f / -d options, possibly relative.
std::optional<std::string> config_path_from_cmdline(std::string_view cmdline);
/// Candidate endpoint texts: the discovered controller, the two usual
/// defaults and the core's own local listeners above 1024; sorted, unique.
std::vector<std::string> controller_candidates(const std::optional<std::string>& controller_text,
                                               uint32_t pid,
                                               const std::vector<SocketEntry>& tcp_listeners);
/// Whether a request to `host` stays on this machine: loopback or one of
/// `local_addresses`. Names other than "localhost" are never resolved.
bool is_local_controller_host(std::string_view host, const std::set<std::string>& local_addresses);
/// Masks the values of credential keys (secret, password, uuid, …) and every
/// other occurrence of the controller secret in configuration lines.
std::vector<std::string> redact_config_lines(std::vector<std::string> lines,
                                             const std::string& secret);
/// The objects of a /connections reply's "connections" list; nothing for a
/// reply of another shape. An element nested implausibly deep is dropped.
std::vector<CoreConnection> parse_connections(std::string_view body);

/// The TUN device a running core reports in its /configs reply ("tun":
/// {"enable": true, "device": NAME}); absent when its TUN is off or the reply
/// names no usable interface.
std::optional<std::string> runtime_tun_device(std::string_view configs_body);

/// Side effects of discover_core, replaceable in tests.
struct ControllerFns {
  ControllerFns();
  /// One GET without redirects; absent when there was no response.
  std::function<HttpResult(const std::string& host, uint16_t port, const std::string& path,
                           const HeaderList& headers, uint64_t timeout_ms)>
      get;
  /// Text of a regular configuration file, at most kMaxConfigBytes.
  std::function<std::optional<std::string>(const std::string& path)> read_config;
  /// The *.json regular files of a configuration directory, sorted by name,
  /// at most kMaxConfigDirFiles.
  std::function<std::vector<std::string>(const std::string& dir)> list_config_dir;
  /// Working directory of a process, for relative configuration paths.
  std::function<std::optional<std::string>(uint32_t pid)> process_cwd;
  /// The core's own settings variables (kCoreVariables) of a process's environment.
  std::function<std::map<std::string, std::string>(uint32_t pid)> process_environ;
};

/// The only variables of a core's environment ever read: where its
/// configuration is and the overrides of its controller and secret.
inline constexpr std::string_view kCoreVariables[] = {"CLASH_HOME_DIR",
                                                      "CLASH_CONFIG_FILE",
                                                      "CLASH_OVERRIDE_EXTERNAL_CONTROLLER",
                                                      "CLASH_OVERRIDE_EXTERNAL_CONTROLLER_UNIX",
                                                      "CLASH_OVERRIDE_SECRET",
                                                      "HOME"};
/// Those of kCoreVariables set in a NUL-separated environment block.
std::map<std::string, std::string> core_variables(std::string_view environ_block);
/// core_variables of /proc/PID/environ, when it is readable.
std::map<std::string, std::string> read_core_environ(uint32_t pid);

/// One plain HTTP/1.0 GET that never follows a redirect (a redirect must not
/// carry the bearer secret elsewhere); the whole exchange is bounded by `timeout_ms`.
/// A `host` that is an absolute path is a unix socket, connected only when it
/// is a socket itself, never through a link.
HttpResult controller_get(const std::string& host, uint16_t port, const std::string& path,
                          const HeaderList& headers, uint64_t timeout_ms);
/// Reads a configuration file: regular file, not through a final symbolic link, bounded.
std::optional<std::string> read_config_file(const std::string& path);
/// At most this many files of a configuration directory are read.
inline constexpr size_t kMaxConfigDirFiles = 32;
/// The *.json regular files (not links) directly in `dir`, sorted by name,
/// at most kMaxConfigDirFiles; empty when it cannot be read.
std::vector<std::string> list_json_files(const std::string& dir);

/// Everything about one core: configuration facts, which controller answered,
/// its version and live connections.
CoreControllerInfo discover_core(const ProcessInfo& core,
                                 const std::vector<SocketEntry>& tcp_listeners,
                                 const std::set<std::string>& local_addresses,
                                 const ControllerFns& fns = ControllerFns());

}  // namespace corvale
