/*
 * Pins down how a mapped host's https address becomes a vhost address and back, which file a
 * request path yields, and which MIME type its extension gives. The address tests work on strings
 * alone, while the path test builds a real folder tree because links and directories affect the
 * result.
 */
#include "virtual_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/temp_dir.h"

using namespace webview2::detail;

namespace {

TEST(VirtualHost, HttpsAddressesOfMappedHostsOnly) {
  const HostMap hosts{{"app.invalid", "/srv/web"}};
  EXPECT_EQ(ToEngineUri("https://app.invalid/license.htm", hosts), "vhost://app.invalid/license.htm");
  // Scheme and host match in any case and the default port 443 is dropped, while path, query and
  // fragment stay as given.
  EXPECT_EQ(ToEngineUri("HTTPS://App.Invalid:443/a/b.htm?x=1#top", hosts), "vhost://app.invalid/a/b.htm?x=1#top");
  EXPECT_EQ(ToEngineUri("https://app.invalid", hosts), "vhost://app.invalid/");
  // The host must match whole: app.invalid.evil.com merely starts with a mapped name.
  for (const char* other : {"http://app.invalid/a.htm", "https://app.invalid:8443/a.htm", "https://other.invalid/",
                            "https://app.invalid.evil.com/", "about:blank", "not a uri"}) {
    EXPECT_FALSE(ToEngineUri(other, hosts)) << other;
  }
  EXPECT_EQ(ToPublicUri("vhost://app.invalid/a.htm?x#y"), "https://app.invalid/a.htm?x#y");
  EXPECT_EQ(ToPublicUri("about:blank"), "about:blank");
}

TEST(VirtualHost, ServesFilesInsideTheFolderOnly) {
  TempDir dir;
  const std::filesystem::path web = dir.path() / "web";
  std::filesystem::create_directories(web / "css");
  TempDir::Write((web / "index.htm").string(), "<p>x</p>");
  TempDir::Write((web / "css" / "a b.css").string(), "p{}");
  TempDir::Write(dir.File("secret.txt"), "secret");
  ASSERT_EQ(symlink(dir.File("secret.txt").c_str(), (web / "link.txt").c_str()), 0);
  // Results are canonical paths, so the expected root must be too, in case the temp directory is
  // itself reached through a link.
  const std::string root = std::filesystem::canonical(web).string();

  EXPECT_EQ(ResolveVirtualPath(web.string(), "/index.htm"), root + "/index.htm");
  EXPECT_EQ(ResolveVirtualPath(web.string(), "/css/a%20b.css"), root + "/css/a b.css");
  EXPECT_EQ(ResolveVirtualPath(web.string(), "/./css//a%20b.css"), root + "/css/a b.css");
  // Percent escapes count after decoding: %2e%2e is "..", %5c a backslash, %00 a NUL, and %zz is
  // not hex.
  for (const char* refused : {"/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt", "/link.txt",
                              "/css", "/", "/missing.htm", "/css%5c..%5c..%5csecret.txt", "/index.htm%00.png",
                              "/bad%zz"}) {
    EXPECT_FALSE(ResolveVirtualPath(web.string(), refused)) << refused;
  }
}

TEST(VirtualHost, MimeTypesByExtension) {
  EXPECT_STREQ(MimeTypeOf("/a/license.htm"), "text/html");
  EXPECT_STREQ(MimeTypeOf("/a/LOGO.PNG"), "image/png");
  // The dot belongs to the directory a.d, so file has no extension.
  EXPECT_STREQ(MimeTypeOf("/a.d/file"), "application/octet-stream");
}

}  // namespace
