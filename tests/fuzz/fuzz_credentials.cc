// The credential removal with a secret planted in every URL and command-line
// shape that has leaked: user-info holding '/', '?', '#', ':' or '@', a
// token-only user-info, a bare user:pass@ after an earlier "://", inside and
// around arbitrary text. Neither the masked text, nor an endpoint taken from
// it, nor a controller address may hold any of the secret.
#include <string>
#include <vector>

#include "facts/proxy_settings.h"
#include "fuzz_support.h"
#include "mihomo/controller.h"

namespace {

std::string with(std::string form, const std::string& secret) {
  for (size_t at; (at = form.find("{}")) != std::string::npos;) form.replace(at, 2, secret);
  return form;
}

void check_proxy_text(const std::string& text) {
  using namespace corvale;
  std::string clean = redact_proxy_credentials(text);
  fuzz::check(clean.find(fuzz::kMarker) == std::string::npos, "proxy text keeps the secret", clean);
  std::vector<ProxyEndpoint> found;
  extract_proxy_endpoints(text, "fuzz", found);
  for (const auto& e : found)
    fuzz::check(e.host.find(fuzz::kMarker) == std::string::npos &&
                    e.scheme.find(fuzz::kMarker) == std::string::npos,
                "an endpoint holds the secret", e.host);
  if (auto c = parse_controller_endpoint(text))
    fuzz::check(c->host.find(fuzz::kMarker) == std::string::npos,
                "a controller address holds the secret", c->host);
}

void check_command_line(const std::string& line) {
  using namespace corvale;
  std::string clean = corvale::redact_command_line(line);
  fuzz::check(clean.find(fuzz::kMarker) == std::string::npos, "command line keeps the secret",
              clean);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  std::string_view text = fuzz::text_of(data, size);
  if (text.find(fuzz::kMarker) != std::string_view::npos) return 0;
  const std::string secret = fuzz::planted_password(text);
  const std::string body(text);
  const std::string half = body.substr(0, body.size() / 2), rest = body.substr(body.size() / 2);
  static constexpr const char* kUrlForms[] = {"http://user:{}@127.0.0.1:8080",
                                              "http://user:ab#{}@host:3128",
                                              "https_proxy=http://u:{}@host:3128",
                                              "socks5h://{}@127.0.0.1:1080",
                                              "x://h/u:{}@127.0.0.1:7890",
                                              "http://u:{}/x?y@host:3128",
                                              "u:{}@127.0.0.1:7890",
                                              "http=u:{}@127.0.0.1:7890;https=h:1",
                                              "http://a@h:1,socks5://u:{}@h:2",
                                              "http://ctl:{}@[::1]:9090/ui?x=a@b"};
  for (const char* form : kUrlForms) {
    const std::string cred = with(form, secret);
    check_proxy_text(cred);
    check_proxy_text(body + " " + cred);
    check_proxy_text(cred + body);
    check_proxy_text(half + cred + rest);
    check_command_line("core " + half + " " + cred + " " + rest);
  }
  static constexpr const char* kCommandForms[] = {
      "-secret {}",         "--token={}", "--password \"{} x\"",
      R"({"secret":"{}"})", "key={}&x=1", "Authorization: Bearer {}"};
  for (const char* form : kCommandForms) {
    const std::string cred = with(form, secret);
    check_command_line("core " + cred + " " + body);
    check_command_line("core " + body + " " + cred);
  }
  return 0;
}
