/*
 * Pins down how a file URL is built from a path, taken apart, changed, and turned into text and
 * back. A value carries two things: a path, reported without a trailing slash except for the root,
 * and a directory form, which shows as that slash in the text and counts in comparisons. Paths are
 * treated as bytes, so names that are not valid UTF-8 must survive the round trip.
 */
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

TEST(FileUrl, StandardizationResolvesDotsAndRepeatedSeparators) {
    // A ".." removes the component before it and does nothing at the root: /a/../.. reaches / with
    // the first one and stays there with the second.
    struct Case {
        const char* path;
        const char* standardized;
    } cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/a//b///c", "/a/b/c"}, {"/..", "/"},
        {"/a/../..", "/"},       {"/a/b/.", "/a/b"},      {"/", "/"},
        {"/a/b/", "/a/b"},       {"/./a", "/a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUrl::fromPath(c.path).standardized().path(), c.standardized) << c.path;
    }
}

TEST(FileUrl, ComponentsStartWithTheRoot) {
    EXPECT_EQ(FileUrl::fromPath("/Users/ann/x").pathComponents(),
              (std::vector<std::string>{"/", "Users", "ann", "x"}));
    // The root is a component itself, so even "/" gives a list with one element.
    EXPECT_EQ(FileUrl::fromPath("/").pathComponents(), (std::vector<std::string>{"/"}));
    EXPECT_EQ(FileUrl::fromPath("/a/b").lastPathComponent(), "b");
    EXPECT_EQ(FileUrl::fromPath("/").lastPathComponent(), "/");
}

TEST(FileUrl, ExtensionOfTheLastComponent) {
    // A dot counts only inside the last component and with text on both sides: .zip is a hidden
    // name, "name." has nothing after its dot, and the dot of /x.d/file belongs to the folder.
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/x/backup.tar.gz", "gz"}, {"/x/.zip", ""},         {"/x/name.", ""},
        {"/x/Makefile", ""},        {"/x/Photo.JPG", "JPG"}, {"/x.d/file", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUrl::fromPath(c.path).pathExtension(), c.extension) << c.path;
    }
}

TEST(FileUrl, AppendingAndDeleting) {
    FileUrl root = FileUrl::fromPath("/");
    EXPECT_EQ(root.appending("a").path(), "/a");
    EXPECT_EQ(FileUrl::fromPath("/a").appending("b", true).absoluteString(), "file:///a/b/");
    EXPECT_EQ(FileUrl::fromPath("/a/b").deletingLastPathComponent().path(), "/a");
    EXPECT_EQ(FileUrl::fromPath("/a").deletingLastPathComponent().path(), "/");
    // The root is its own parent, so a loop that climbs upwards must stop at "/" and not wait for
    // an empty path.
    EXPECT_EQ(root.deletingLastPathComponent().path(), "/");
}

TEST(FileUrl, TextFormPercentEncodesEveryByteAUrlCannotHold) {
    // Encoding works byte by byte: the two bytes of the accented letter become %C3%A9, just as the
    // invalid \xff becomes %FF. The percent sign becomes %25, or parsing would take it for the
    // start of an escape.
    FileUrl url = FileUrl::fromPath(std::string("/tmp/a b/%/\xff\xfe/caf\xc3\xa9?#"));
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/%25/%FF%FE/caf%C3%A9%3F%23");
    auto parsed = FileUrl::parse(url.absoluteString());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, url);
    EXPECT_EQ(parsed->path(), url.path());
}

TEST(FileUrl, DirectoryFormRoundTrips) {
    // The trailing slash outweighs the false argument: the URL still takes the directory form.
    FileUrl folder = FileUrl::fromPath("/Users/ann/", false);
    EXPECT_TRUE(folder.hasDirectoryPath());
    EXPECT_EQ(folder.path(), "/Users/ann");
    EXPECT_EQ(folder.absoluteString(), "file:///Users/ann/");
    EXPECT_EQ(FileUrl::parse("file:///Users/ann/"), folder);
    EXPECT_NE(folder, FileUrl::fromPath("/Users/ann"));
    EXPECT_EQ(FileUrl::fromPath("/").absoluteString(), "file:///");
}

TEST(FileUrl, ParserRefusesWhatIsNotAnAbsoluteFileUrl) {
    // Among these, %2 is cut short and %zz is not hexadecimal, while %00 would put a NUL into the
    // path, where C calls would end it. Raw spaces and non-ASCII bytes are refused because they
    // have to arrive encoded.
    const char* refused[] = {
        "",
        "/tmp/a",
        "http://host/a",
        "file:/a",
        "file://host/a",
        "file://",
        "file:///a%2",
        "file:///a%zz",
        "file:///a%00b",
        "file:///a b",
        "file:///a?x",
        "file:///a#f",
        "file:tmp",
        "file:///caf\xc3\xa9",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(FileUrl::parse(text)) << text;
    }
    // An empty host and localhost both mean this machine, and the scheme is matched without regard
    // to case.
    EXPECT_EQ(FileUrl::parse("file://localhost/a")->path(), "/a");
    EXPECT_EQ(FileUrl::parse("FILE:///a")->path(), "/a");
}

TEST(FileUrl, RelativePathsAreTakenFromTheCurrentFolder) {
    FileUrl url = FileUrl::fromPath("some/file");
    // Only the two ends are compared, since the folder the tests are started from can vary.
    EXPECT_TRUE(url.path().starts_with("/"));
    EXPECT_TRUE(url.path().ends_with("/some/file"));
}

} // namespace
} // namespace brivane::platform
