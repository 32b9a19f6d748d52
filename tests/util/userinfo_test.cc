#include "util/userinfo.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvale {
namespace {

// Each row: a text as people and programs write it, the text with its
// user-info removed, and the secret pieces none of which may survive.
TEST(StripUserinfo, EveryUrlShapeLosesItsWholeCredential) {
  struct Row {
    const char* in;
    const char* out;
    std::vector<const char*> secrets;
  } rows[] = {
      {"http://user:pa?ss@127.0.0.1:8080", "http://127.0.0.1:8080", {"user", "pa", "ss"}},
      {"http://user:ab#cd@host:3128", "http://host:3128", {"user", "ab", "cd"}},
      {"https_proxy=http://u:ab#cd@host:3128", "https_proxy=http://host:3128", {"u:", "ab", "cd"}},
      {"socks5h://dXNlcj/pw==@127.0.0.1:1080", "socks5h://127.0.0.1:1080", {"dXNlcj", "pw=="}},
      {"http://u:p@ss/tail@127.0.0.1:7890", "http://127.0.0.1:7890", {"ss", "tail"}},
      {"x://h/u:S3cret@127.0.0.1:7890", "x://127.0.0.1:7890", {"S3cret"}},
      {"http://user:secret:90/x?y@host:3128", "http://host:3128", {"secret", "90"}},
      {"u:S3/cr?t#x@127.0.0.1:7890", "127.0.0.1:7890", {"S3", "cr", "t#x"}},
      {"all=u:S3/cr@127.0.0.1:7890", "all=127.0.0.1:7890", {"S3", "cr"}},
      {"u:p@h:1/http://v@w:2", "h:1/http://w:2", {"u:p", "v@"}},
      {"http://a:b@h:1 socks5://c:d/e@h:2", "http://h:1 socks5://h:2", {"a:b", "c:d", "/e"}},
      {"'http://u:it's@h:1'", "'http://h:1'", {"it", "u:"}},
      {"http=http://a:b@h:1;https=http://c:d@h:2",
       "http=http://h:1;https=http://h:2",
       {"a:b", "c:d"}},
      {"http://u:pa;https://v@h:1", "http://h:1", {"pa", "v@"}},
      {"http://h/x?token=S@T&y=1", "http://", {"S@", "T&"}},
  };
  for (const auto& r : rows) {
    std::string got = strip_userinfo(r.in, "");
    EXPECT_EQ(got, r.out) << r.in;
    for (const char* s : r.secrets) EXPECT_EQ(got.find(s), std::string::npos) << r.in;
  }
}

TEST(StripUserinfo, LeavesTextWithoutCredentialsAlone) {
  for (const char* in :
       {"mail me@example.com", "127.0.0.1:7890", "http://[::1]:9090/ui", "@start", "a=b c=d", ""})
    EXPECT_EQ(strip_userinfo(in, "***@"), in);
  EXPECT_EQ(strip_userinfo("curl http://u:p@h:1/x", "***@"), "curl http://***@h:1/x");
}

// One pass over the text: a megabyte of '@' and "://" in a single token
// costs milliseconds; a rescan per '@' would take minutes.
TEST(StripUserinfo, LinearInTheLengthOfOneToken) {
  std::string in;
  while (in.size() < (1u << 20)) in += "a://b@c:1/";
  auto start = std::chrono::steady_clock::now();
  std::string got = strip_userinfo(in, "");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, "a://c:1/");
  EXPECT_LT(took, std::chrono::seconds(1));
}

}  // namespace
}  // namespace corvale
