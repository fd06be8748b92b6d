// Request paths against the fixture table (every resolution step, odd and hostile paths), the
// answers' bodies and types, and the policy header that HTML answers alone carry.
#include "shell/page_serving.h"

#include <gtest/gtest.h>

#include "shell/fixture_files.h"

namespace tessarix::shell {
namespace {

struct PathCase {
  std::string_view path;
  std::string_view key;
};

TEST(ResolveFileKey, FollowsTheLookupOrderAndNeverLeavesTheTable) {
  const std::vector<PathCase> cases = {
      // The page itself, by every name it has.
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      // Exact key, then key + ".html", then key + "/index.html".
      {"/assets/index-Ab9z.css", "/assets/index-Ab9z.css"},
      {"assets/index-Ab9z.css", "/assets/index-Ab9z.css"},
      {"/guide", "/guide.html"},
      {"/guide/", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/index-Ab9z.css/", "/assets/index-Ab9z.css"},
      // Query and fragment are dropped before anything else.
      {"/assets/index-Ab9z.css?v=3", "/assets/index-Ab9z.css"},
      {"/assets/index-Ab9z.css#top", "/assets/index-Ab9z.css"},
      {"/assets/index-Ab9z.css?v=3#top", "/assets/index-Ab9z.css"},
      {"/assets/index-Ab9z.css#a?b", "/assets/index-Ab9z.css"},
      {"/guide/?tab=2", "/guide.html"},
      // Percent escapes are decoded, in either case of hex digit.
      {"/assets/index%2DFx7q.js", "/assets/index-Fx7q.js"},
      {"/assets/index%2dFx7q.js", "/assets/index-Fx7q.js"},
      {"%2Fassets%2Flazy-Qw3e.js", "/assets/lazy-Qw3e.js"},
      {"/%67uide", "/guide.html"},
      // Paths naming no file get the page.
      {"/settings/devices", "/index.html"},
      {"/assets/", "/index.html"},
      {"/assets/index-ab9z.css", "/index.html"},
      // Climbing out only spells keys the table does not hold.
      {"/..", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/assets/../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/assets/..%2Findex-Ab9z.css", "/index.html"},
      {"//index.html", "/index.html"},
      {"/index.html%00.css", "/index.html"},
      // Malformed escapes stay as text.
      {"/%", "/index.html"},
      {"/%2", "/index.html"},
      {"/%zz", "/index.html"},
      {"/assets/index%2", "/index.html"},
      {"/assets/index%%2DFx7q.js", "/index.html"},
      {"/assets/index-Fx7q.js%", "/index.html"},
  };
  for (const PathCase& c : cases) {
    const auto key = resolve_file_key(fixture_files(), c.path);
    ASSERT_TRUE(key.has_value()) << c.path;
    EXPECT_EQ(*key, c.key) << c.path;
  }
}

TEST(ResolveFileKey, ATableWithoutThePageResolvesOnlyItsOwnKeys) {
  const EmbeddedFile files[] = {*fixture_files().find("/assets/index-Ab9z.css")};
  const EmbeddedFiles table{.files = files, .script_hashes = {}, .page_hashes = {}};
  EXPECT_EQ(resolve_file_key(table, "/assets/index-Ab9z.css"), "/assets/index-Ab9z.css");
  EXPECT_EQ(resolve_file_key(table, "/"), std::nullopt);
  EXPECT_EQ(resolve_file_key(table, "/anything"), std::nullopt);
  EXPECT_EQ(answer_page_request(table, kSecurityPolicy, "/").status, 404);
}

std::vector<std::string_view> directives_of(std::string_view policy) {
  std::vector<std::string_view> directives;
  for (std::size_t at = 0; at <= policy.size();) {
    std::size_t end = policy.find("; ", at);
    if (end == std::string_view::npos) end = policy.size();
    directives.push_back(policy.substr(at, end - at));
    at = end + 2;
  }
  return directives;
}

TEST(PolicyForPage, AddsTheScriptsAndThePagesSourcesToScriptSrcOnly) {
  ASSERT_EQ(kSecurityPolicy.size(), 256u);
  const EmbeddedFiles& files = fixture_files();
  ASSERT_EQ(files.script_hashes.size(), 2u);
  const std::string scripts =
      std::string(files.script_hashes[0]) + " " + std::string(files.script_hashes[1]);
  const auto guide_sources = files.page_sources("/guide.html");
  ASSERT_EQ(guide_sources.size(), 2u);
  struct Case {
    std::string_view page;
    std::string script_src;
  };
  const std::vector<Case> cases = {
      {"/index.html", "script-src 'self' " + scripts},
      {"/docs/index.html", "script-src 'self' " + scripts},
      {"/guide.html", "script-src 'self' " + scripts + " " + std::string(guide_sources[0]) + " " +
                          std::string(guide_sources[1])},
  };
  const auto base = directives_of(kSecurityPolicy);
  ASSERT_EQ(base.size(), 10u);
  for (const Case& c : cases) {
    const std::string policy = policy_for_page(kSecurityPolicy, files, c.page);
    const auto directives = directives_of(policy);
    ASSERT_EQ(directives.size(), base.size()) << policy;
    for (std::size_t i = 0; i < base.size(); ++i) {
      EXPECT_EQ(directives[i], base[i] == "script-src 'self'" ? c.script_src : base[i]) << c.page;
    }
  }
}

TEST(PolicyForPage, APolicyWithoutScriptSrcGainsOne) {
  const EmbeddedFiles& files = fixture_files();
  const std::string expected = "default-src 'self'; script-src " +
                               std::string(files.script_hashes[0]) + " " +
                               std::string(files.script_hashes[1]);
  EXPECT_EQ(policy_for_page("default-src 'self'", files, "/index.html"), expected);
  EXPECT_EQ(policy_for_page("default-src 'self'", EmbeddedFiles{}, "/index.html"),
            "default-src 'self'");
}

TEST(AnswerPageRequest, AnswersTheFileWithItsTypeAndThePolicyOnPagesOnly) {
  struct Case {
    std::string_view path;
    std::string_view key;
    std::string_view type;
    bool has_policy;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html", true},
      {"/no/such/file", "/index.html", "text/html", true},
      {"/guide", "/guide.html", "text/html", true},
      {"/assets/index-Ab9z.css", "/assets/index-Ab9z.css", "text/css", false},
      {"/assets/index%2DFx7q.js", "/assets/index-Fx7q.js", "text/javascript", false},
      {"/tessarix-logo.png", "/tessarix-logo.png", "image/png", false},
  };
  const EmbeddedFiles& files = fixture_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const PageAnswer answer = answer_page_request(files, kSecurityPolicy, c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_EQ(answer.body, decompress(*files.find(c.key)).value());
    ASSERT_EQ(answer.content_security_policy.has_value(), c.has_policy);
    if (c.has_policy) {
      EXPECT_EQ(*answer.content_security_policy, policy_for_page(kSecurityPolicy, files, c.key));
    }
  }
}

TEST(AnswerPageRequest, AFileThatDoesNotDecompressIsAServerError) {
  const EmbeddedFile files[] = {{"/index.html", "not brotli at all", 40, "text/html"}};
  const EmbeddedFiles table{.files = files, .script_hashes = {}, .page_hashes = {}};
  const PageAnswer answer = answer_page_request(table, kSecurityPolicy, "/");
  EXPECT_EQ(answer.status, 500);
  EXPECT_FALSE(answer.content_security_policy.has_value());
  EXPECT_NE(answer.body.find("/index.html"), std::string::npos);
}

}  // namespace
}  // namespace tessarix::shell
